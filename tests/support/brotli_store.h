// Content stores made by hand in a test: pages compressed on the spot, or
// given as raw stream bytes to try broken streams.
#pragma once

#include <brotli/encode.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/content_store.h"

namespace tandrel::test {

// `bytes` as one complete Brotli stream. A small `window_bits` makes the
// decoder hand its output over in many pieces.
inline std::string brotli_stream(std::string_view bytes, int window_bits = BROTLI_DEFAULT_WINDOW) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(5, window_bits, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        return {};
    }
    out.resize(size);
    return out;
}

// Owns the keys and streams that its ContentStore views.
class HandMadeStore {
public:
    // A page stored as the Brotli stream of `content`.
    HandMadeStore& page(std::string_view key, std::string_view content) {
        return stream(key, brotli_stream(content));
    }

    // A page stored as exactly `stream`, which need not be valid Brotli.
    HandMadeStore& stream(std::string_view key, std::string stream) {
        keys_.emplace_back(key);
        streams_.push_back(std::move(stream));
        return *this;
    }

    ContentStore store() const {
        std::vector<StoredPage> pages;
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            pages.push_back(
                {keys_[i],
                 {reinterpret_cast<const std::uint8_t*>(streams_[i].data()), streams_[i].size()}});
        }
        return ContentStore(pages);
    }

private:
    // Deques, so that adding a page never moves the text of earlier ones.
    std::deque<std::string> keys_;
    std::deque<std::string> streams_;
};

}  // namespace tandrel::test
