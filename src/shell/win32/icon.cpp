// The default window icon: icon group 32512 of the executable as an RGBA
// image, made once when the application context is created.
#include "shell/win32/native.h"

namespace tandrel::shell {
namespace {

constexpr WORD DEFAULT_ICON_ID = 32512;

// The bitmap's pixels as 32-bit top-down rows in blue, green, red, alpha
// order (GetDIBits converts whatever format it has).
bool read_bgra(HBITMAP bitmap, int width, int height, std::vector<std::uint8_t>& pixels) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // negative: rows from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) return false;
    const int rows = GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info,
                               DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    return rows == height;
}

}  // namespace

Result<RgbaImage, Error> load_default_window_icon(HINSTANCE module) {
    return load_default_window_icon(module, GetSystemMetrics(SM_CXICON),
                                    GetSystemMetrics(SM_CYICON));
}

Result<RgbaImage, Error> load_default_window_icon(HINSTANCE module, int width, int height) {
    if (width < 1) width = 32;
    if (height < 1) height = 32;
    const Icon icon(static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(DEFAULT_ICON_ID),
                                                  IMAGE_ICON, width, height, LR_DEFAULTCOLOR)));
    if (!icon) return Error{"cannot load the window icon: " + describe_error(GetLastError())};

    ICONINFO parts{};
    if (!GetIconInfo(icon.get(), &parts)) {
        return Error{"cannot read the window icon: " + describe_error(GetLastError())};
    }
    const Bitmap colour(parts.hbmColor);
    const Bitmap mask(parts.hbmMask);
    if (!colour) return Error{"monochrome icons are not supported"};

    RgbaImage image{width, height, {}};
    if (!read_bgra(colour.get(), width, height, image.pixels)) {
        return Error{"cannot read the window icon's colours"};
    }
    bool any_alpha = false;
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) any_alpha |= image.pixels[i] != 0;
    if (!any_alpha) {
        // An icon without alpha: opaque where the mask is 0.
        std::vector<std::uint8_t> mask_pixels;
        if (!mask || !read_bgra(mask.get(), width, height, mask_pixels)) {
            return Error{"cannot read the window icon's mask"};
        }
        for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
            image.pixels[i + 3] = mask_pixels[i] == 0 ? 255 : 0;
        }
    }
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        std::swap(image.pixels[i], image.pixels[i + 2]);
    }
    return image;
}

Icon make_icon(const RgbaImage& image) {
    if (image.width < 1 || image.height < 1 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
        return Icon();
    }
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = image.width;
    header.bV5Height = -image.height;  // rows from the top
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    const Bitmap colour(CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                         DIB_RGB_COLORS, &bits, nullptr, 0));
    ReleaseDC(nullptr, screen);
    if (!colour || bits == nullptr) return Icon();
    // Back to blue, green, red, alpha order.
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        out[i] = image.pixels[i + 2];
        out[i + 1] = image.pixels[i + 1];
        out[i + 2] = image.pixels[i];
        out[i + 3] = image.pixels[i + 3];
    }
    // With an alpha channel the mask plays no part; it only has to exist.
    const Bitmap mask(CreateBitmap(image.width, image.height, 1, 1, nullptr));
    if (!mask) return Icon();
    ICONINFO parts{};
    parts.fIcon = TRUE;
    parts.hbmColor = colour.get();
    parts.hbmMask = mask.get();
    return Icon(CreateIconIndirect(&parts));
}

}  // namespace tandrel::shell
