#include "core/content_store.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace tandrel {
namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const noexcept {
        BrotliDecoderDestroyInstance(state);
    }
};

// The bytes of `stream` when it is exactly one complete Brotli stream: a
// stream that ends early, holds an error or is followed by further bytes
// yields nothing. The decoder writes straight into the result, which starts
// with the stream's length as capacity and doubles whenever it is full.
std::optional<std::string> decompress(std::span<const std::uint8_t> stream) {
    const std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;

    std::string out;
    out.resize(std::max<std::size_t>(stream.size(), 1));
    std::size_t produced = 0;
    const std::uint8_t* next_in = stream.data();
    std::size_t available_in = stream.size();
    for (;;) {
        std::uint8_t* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + produced;
        std::size_t available_out = out.size() - produced;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        produced = out.size() - available_out;
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                if (available_in != 0) return std::nullopt;
                out.resize(produced);
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                out.resize(out.size() * 2);
                continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            case BROTLI_DECODER_RESULT_ERROR:
                return std::nullopt;
        }
        return std::nullopt;
    }
}

bool key_less(const StoredPage& a, const StoredPage& b) noexcept { return a.key < b.key; }

}  // namespace

ContentStore::ContentStore(std::span<const StoredPage> pages) : pages_(pages.begin(), pages.end()) {
    std::stable_sort(pages_.begin(), pages_.end(), key_less);
}

std::optional<std::string> ContentStore::get(std::string_view key) const {
    const auto found = std::lower_bound(
        pages_.begin(), pages_.end(), key,
        [](const StoredPage& page, std::string_view wanted) { return page.key < wanted; });
    if (found == pages_.end() || found->key != key) return std::nullopt;
    return decompress(found->stream);
}

}  // namespace tandrel
