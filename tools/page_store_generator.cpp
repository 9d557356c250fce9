// page_store_generator: writes the C++ source of a content store from a
// folder of local pages. Run by the build; never installed.
//
// usage: page_store_generator <pages-folder> <output.cpp> <function> [<header>]
//
// Every regular file below <pages-folder> becomes one entry: the key is "/"
// followed by the file's path relative to the folder, with "/" between folder
// names; the value is the file's bytes compressed as one complete Brotli
// stream. Nothing else is stored. The output defines
//     tandrel::ContentStore <function>()
// where <function> may carry namespaces (for example tandrel::test::pages),
// and includes <header> first when one is given, so that the definition is
// checked against its declaration.
//
// The output is written to a temporary file beside it and renamed into place,
// so a failed run leaves an earlier output as it was. Exits 0 on success, 1
// with a message on standard error otherwise.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Page {
    std::string key;
    std::size_t size = 0;
    std::string stream;
};

struct Failure {
    std::string message;
};

bool is_identifier(std::string_view text) {
    if (text.empty()) return false;
    const auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!letter(text.front())) return false;
    return std::all_of(text.begin(), text.end(), [&](char c) { return letter(c) || digit(c); });
}

// Splits "a::b::f" into the namespaces {"a", "b"} and the name "f".
std::optional<std::vector<std::string>> split_qualified(std::string_view text) {
    std::vector<std::string> parts;
    for (;;) {
        const std::size_t at = text.find("::");
        const std::string_view part = text.substr(0, at);
        if (!is_identifier(part)) return std::nullopt;
        parts.emplace_back(part);
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 2);
    }
    return parts;
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return content;
}

// The bytes as one complete Brotli stream, at the highest quality.
std::optional<std::string> compress(std::string_view bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    if (out.empty()) return std::nullopt;
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                               bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

// A C++ string literal holding exactly `text`; every byte outside plain
// printable ASCII is written as a three-digit octal escape.
std::string literal(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\' && c != '?') {
            out.push_back(c);
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", byte);
            out.append(escape);
        }
    }
    out.push_back('"');
    return out;
}

std::vector<Page> read_pages(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        throw Failure{"the folder of pages " + folder.string() +
                      " does not exist or is not a folder"};
    }
    std::vector<Page> pages;
    fs::recursive_directory_iterator walk(folder, error);
    if (error) throw Failure{"cannot read the folder " + folder.string() + ": " + error.message()};
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error)
            throw Failure{"cannot read the folder " + folder.string() + ": " + error.message()};
        if (!walk->is_regular_file(error)) continue;
        const fs::path& path = walk->path();
        const auto bytes = read_file(path);
        if (!bytes) throw Failure{"cannot read " + path.string()};
        auto stream = compress(*bytes);
        if (!stream) throw Failure{"cannot compress " + path.string()};
        pages.push_back({"/" + path.lexically_relative(folder).generic_string(), bytes->size(),
                         std::move(*stream)});
    }
    if (error) throw Failure{"cannot read the folder " + folder.string() + ": " + error.message()};
    std::sort(pages.begin(), pages.end(),
              [](const Page& a, const Page& b) { return a.key < b.key; });
    return pages;
}

std::string source(const std::vector<Page>& pages, const std::vector<std::string>& function,
                   std::string_view header, const fs::path& folder) {
    std::ostringstream out;
    out << "// Generated by page_store_generator from the pages in "
        << literal(folder.generic_string()) << "; do not edit.\n";
    if (!header.empty()) out << "#include \"" << header << "\"\n";
    out << "#include \"core/content_store.h\"\n\n#include <cstdint>\n\n";
    for (std::size_t i = 0; i + 1 < function.size(); ++i)
        out << "namespace " << function[i] << " {\n";
    out << "namespace {\n\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        out << "// " << literal(pages[i].key) << ": " << pages[i].size << " bytes, stored in "
            << pages[i].stream.size() << "\n";
        out << "constexpr std::uint8_t stream_" << i << "[] = {";
        for (std::size_t b = 0; b < pages[i].stream.size(); ++b) {
            if (b % 16 == 0) out << "\n   ";
            char hex[8];
            std::snprintf(hex, sizeof hex, " 0x%02x,",
                          static_cast<unsigned char>(pages[i].stream[b]));
            out << hex;
        }
        out << "\n};\n\n";
    }
    if (!pages.empty()) {
        out << "constexpr ::tandrel::StoredPage pages[] = {\n";
        for (std::size_t i = 0; i < pages.size(); ++i) {
            out << "    {" << literal(pages[i].key) << ", stream_" << i << "},\n";
        }
        out << "};\n\n";
    }
    out << "}  // namespace\n\n";
    out << "::tandrel::ContentStore " << function.back() << "() {\n";
    out << (pages.empty() ? "    return ::tandrel::ContentStore();\n"
                          : "    return ::tandrel::ContentStore(pages);\n");
    out << "}\n";
    if (function.size() > 1) out << "\n";
    for (std::size_t i = function.size() - 1; i-- > 0;)
        out << "}  // namespace " << function[i] << "\n";
    return out.str();
}

void write_atomically(const fs::path& output, const std::string& text) {
    fs::path temporary = output;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) throw Failure{"cannot write " + temporary.string()};
        out << text;
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw Failure{"cannot write " + temporary.string()};
        }
    }
    std::error_code error;
    fs::rename(temporary, output, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw Failure{"cannot move " + temporary.string() + " to " + output.string() + ": " +
                      error.message()};
    }
}

int run(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        throw Failure{
            "usage: page_store_generator <pages-folder> <output.cpp> <function> [<header>]"};
    }
    const fs::path folder = argv[1];
    const fs::path output = argv[2];
    const auto function = split_qualified(argv[3]);
    if (!function) {
        throw Failure{std::string("the function name \"") + argv[3] +
                      "\" is not a C++ name such as tandrel::embedded_pages"};
    }
    const std::string header = argc == 5 ? argv[4] : "";
    if (header.find_first_of("\"\n\\") != std::string::npos) {
        throw Failure{"the header name \"" + header + "\" cannot be written in an #include line"};
    }
    write_atomically(output, source(read_pages(folder), *function, header, folder));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const Failure& failure) {
        std::cerr << "page_store_generator: " << failure.message << '\n';
    } catch (const std::exception& failure) {
        std::cerr << "page_store_generator: " << failure.what() << '\n';
    }
    return 1;
}
