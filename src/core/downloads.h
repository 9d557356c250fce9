// Downloads: the file name a download is saved under, the numbered names
// that keep an existing file, and which addresses may be fetched at all.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/allow_list.h"
#include "core/url/url.h"

namespace tandrel {

// The name every download gets when nothing of its suggested name is left.
inline constexpr std::string_view FALLBACK_DOWNLOAD_NAME = "download";

// The longest name, in bytes, safe_download_name gives: room is left for a
// number (" (12)") and a temporary name beside it within the 255 bytes most
// file systems take.
inline constexpr std::size_t MAX_DOWNLOAD_NAME = 200;

// A file name that every file system takes, made from the name a server or a
// page suggests: its last path piece (split at "/" and "\"), ill-formed
// UTF-8 repaired, control characters (C0, DEL, C1) and the characters that
// reorder text (bidirectional embeddings, overrides and isolates) removed,
// each of `\ / : * ? " < > |` made "_", leading and trailing dots and spaces
// stripped, cut to MAX_DOWNLOAD_NAME bytes between whole characters with its
// extension kept, and "_" put before a name that Windows reserves for a
// device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any extension). When
// nothing is left (".", "..", only dots or spaces): FALLBACK_DOWNLOAD_NAME.
std::string safe_download_name(std::string_view suggested);

// Where `name` splits into its stem and its extension: the last "." that is
// not the first byte, or the start of a compound ".tar.gz", ".tar.xz",
// ".tar.bz2" or ".tar.zst" (any case) that has a stem before it; the size of
// `name` when it has no extension.
std::size_t extension_start(std::string_view name) noexcept;

// The n-th name tried for a download of `name` (a safe_download_name):
// `name` itself for 0, "stem (n).ext" from 1 on ("report (1).csv",
// "a (2).tar.gz", "README (3)").
std::string numbered_name(std::string_view name, unsigned n);

// Whether a download of `address` may be fetched: a web address the
// allow-list admits (not one of the local host, which is never fetched
// from loopback), a blob of such an origin, or a data address, which
// carries its bytes and contacts nothing. The program's own pages (the local
// scheme) are shown, never saved; every other address is refused, and a
// refused one that the allow-list refuses too is the default handler's.
bool may_fetch_download(const AllowList& allow_list, const Url& address);

}  // namespace tandrel
