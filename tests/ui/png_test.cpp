#include "ui/png.h"

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/files.h"
#include "engine/paths.h"
#include "engine/resources.h"
#include "support/png_builder.h"
#include "support/profile.h"
#include "support/ui_window.h"
#include "ui/texts.h"
#include "ui/widgets.h"

namespace {

using testsupport::SolidPNG;

// The decoded size is the image's own unless a side exceeds the largest edge asked for; then
// it is scaled down with its aspect kept. Pixels keep the image's colour either way.
TEST(LoadPNG, ScalesDownToTheLargestEdgeKeepingTheAspect) {
    testsupport::TempDir dir;
    struct Case {
        uint32_t w, h;
        int maxEdge;
        LONG wantW, wantH;
    } cases[] = {
        {300, 100, 96, 96, 32},  {100, 300, 96, 32, 96}, {500, 500, 144, 144, 144},
        {40, 20, 96, 40, 20},    // never enlarged
        {300, 100, 0, 300, 100},  // no limit
    };
    for (const auto& c : cases) {
        std::string path = platform::JoinPath({dir.path(), "img.png"});
        ASSERT_FALSE(platform::WriteWholeFile(path, SolidPNG(c.w, c.h, 0x20, 0x80, 0xE0)));
        auto r = ui::loadPNG(path, c.maxEdge);
        ASSERT_TRUE(r.ok()) << r.error.message();
        DIBSECTION ds{};
        ASSERT_EQ(GetObjectW(r.value.get(), sizeof(ds), &ds), static_cast<int>(sizeof(ds)));
        EXPECT_EQ(ds.dsBm.bmWidth, c.wantW) << c.w << "x" << c.h << " at " << c.maxEdge;
        EXPECT_EQ(ds.dsBm.bmHeight, c.wantH) << c.w << "x" << c.h << " at " << c.maxEdge;
        ASSERT_EQ(ds.dsBm.bmBitsPixel, 32);
        // Premultiplied BGRA, opaque: the middle pixel is the image's colour.
        const auto* px = static_cast<const unsigned char*>(ds.dsBm.bmBits) +
                         (c.wantH / 2) * ds.dsBm.bmWidthBytes + (c.wantW / 2) * 4;
        EXPECT_EQ(px[0], 0xE0);
        EXPECT_EQ(px[1], 0x80);
        EXPECT_EQ(px[2], 0x20);
        EXPECT_EQ(px[3], 0xFF);
    }
}

// The system's decoder, as the launcher used it before it had its own: premultiplied BGRA at
// the image's own size (Wine's WIC scaler picks the nearest pixel whatever mode is asked, so
// scaled pictures are not compared; ScaleDown's own test covers the scaling).
std::vector<uint8_t> decodeWithWIC(const std::string& path, UINT* w, UINT* h) {
    constexpr GUID kFactory = {0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
    constexpr GUID kIFactory = {0xec5ec8a9, 0xc395, 0x4314, {0x9c, 0x77, 0x54, 0xd7, 0xa9, 0x35, 0xff, 0x70}};
    constexpr GUID kPBGRA = {0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x10}};
    std::vector<uint8_t> out;
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IWICImagingFactory* f = nullptr;
    IWICBitmapDecoder* d = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* conv = nullptr;
    std::wstring wpath(path.begin(), path.end());
    if (SUCCEEDED(CoCreateInstance(kFactory, nullptr, CLSCTX_INPROC_SERVER, kIFactory, reinterpret_cast<void**>(&f))) &&
        SUCCEEDED(f->CreateDecoderFromFilename(wpath.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand, &d)) &&
        SUCCEEDED(d->GetFrame(0, &frame)) && SUCCEEDED(f->CreateFormatConverter(&conv)) &&
        SUCCEEDED(conv->Initialize(frame, kPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0, WICBitmapPaletteTypeCustom)) &&
        SUCCEEDED(conv->GetSize(w, h))) {
        out.resize(size_t{*w} * *h * 4);
        if (FAILED(conv->CopyPixels(nullptr, *w * 4, static_cast<UINT>(out.size()), out.data())))
            out.clear();
    }
    for (IUnknown* u : std::initializer_list<IUnknown*>{conv, frame, d, f})
        if (u)
            u->Release();
    if (SUCCEEDED(init))
        CoUninitialize();
    return out;
}

// The window's logo (500 by 500, RGBA) through our decoder gives the pixels WIC gave, to the
// rounding of the premultiplication.
TEST(LoadPNG, TheLogoAsTheSystemDecoderGaveIt) {
    testsupport::TempDir dir;
    std::string path = platform::JoinPath({dir.path(), "logo.png"});
    auto data = engine::UIAssetResource("uiassets/logo.png");
    ASSERT_FALSE(data.empty());
    ASSERT_FALSE(platform::WriteWholeFile(path, {reinterpret_cast<const char*>(data.data()), data.size()}));
    UINT w = 0, h = 0;
    std::vector<uint8_t> wic = decodeWithWIC(path, &w, &h);
    ASSERT_FALSE(wic.empty());
    auto ours = ui::loadPNG(path);
    ASSERT_TRUE(ours.ok()) << ours.error.message();
    DIBSECTION ds{};
    ASSERT_EQ(GetObjectW(ours.value.get(), sizeof(ds), &ds), static_cast<int>(sizeof(ds)));
    ASSERT_EQ(static_cast<UINT>(ds.dsBm.bmWidth), w);
    ASSERT_EQ(static_cast<UINT>(ds.dsBm.bmHeight), h);
    const auto* px = static_cast<const uint8_t*>(ds.dsBm.bmBits);
    int worst = 0;
    size_t differ = 0;
    for (size_t i = 0; i < wic.size(); ++i) {
        const int d = std::abs(int{px[i]} - int{wic[i]});
        worst = std::max(worst, d);
        differ += d != 0;
    }
    EXPECT_LE(worst, 1);
    printf("logo %ux%u: %zu of %zu channels differ from WIC's, by at most %d\n", w, h, differ, wic.size(), worst);
}

// A form our decoder leaves to WIC (interlaced) still loads.
TEST(LoadPNG, InterlacedGoesThroughWIC) {
    testsupport::TempDir dir;
    std::string png = SolidPNG(1, 1, 0x20, 0x80, 0xE0);
    // IHDR's interlace byte, then its CRC again: one pixel reads the same either way.
    png[8 + 8 + 12] = 1;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17));
    for (int i = 0; i < 4; ++i)
        png[8 + 8 + 13 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
    std::string path = platform::JoinPath({dir.path(), "interlaced.png"});
    ASSERT_FALSE(platform::WriteWholeFile(path, png));
    auto r = ui::loadPNG(path, 96);
    ASSERT_TRUE(r.ok()) << r.error.message();
    DIBSECTION ds{};
    ASSERT_EQ(GetObjectW(r.value.get(), sizeof(ds), &ds), static_cast<int>(sizeof(ds)));
    const auto* px = static_cast<const unsigned char*>(ds.dsBm.bmBits);
    EXPECT_EQ(px[0], 0xE0);
    EXPECT_EQ(px[1], 0x80);
    EXPECT_EQ(px[2], 0x20);
}

TEST(LoadPNG, MissingOrBrokenFilesFail) {
    testsupport::TempDir dir;
    auto empty = ui::loadPNG("");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error.message(), ui::texts::kFileDoesNotExist);
    EXPECT_FALSE(ui::loadPNG(platform::JoinPath({dir.path(), "none.png"})).ok());
    std::string broken = platform::JoinPath({dir.path(), "broken.png"});
    ASSERT_FALSE(platform::WriteWholeFile(broken, SolidPNG(50, 50, 1, 2, 3).substr(0, 40)));
    EXPECT_FALSE(ui::loadPNG(broken, 96).ok());
}


// Width, height and pixels of a 32bpp DIB section; empty for none.
std::string dibText(HBITMAP bmp) {
    DIBSECTION ds{};
    if (!bmp || GetObjectW(bmp, sizeof(ds), &ds) != static_cast<int>(sizeof(ds)) || !ds.dsBm.bmBits)
        return {};
    return std::to_string(ds.dsBm.bmWidth) + "x" + std::to_string(ds.dsBm.bmHeight) + ":" +
           std::string(static_cast<const char*>(ds.dsBm.bmBits),
                       static_cast<size_t>(ds.dsBm.bmWidthBytes) * std::abs(ds.dsBm.bmHeight));
}

// The view shows the asset as loadAssetPNG gives it for the edge the view shows, and the larger
// one after a move to a higher dpi; an asset that does not exist leaves the view without one.
TEST(ImageViewPNG, ShowsTheAssetAsLoadedForItsEdge) {
    testsupport::TempProfile profile;
    std::string err;
    auto w = testsupport::MakeTestWindow(&err);
    ASSERT_TRUE(w) << err;
    ui::ImageView* logo = w->addImageView(w.get(), SIZE{88, 88}, SIZE{96, 96}, RGB(0x20, 0x20, 0x20));
    ui::ImageView* none = w->addImageView(w.get(), SIZE{88, 88}, SIZE{96, 96}, RGB(0x20, 0x20, 0x20));
    ui::setImageViewPNG(logo, "logo.png");
    ui::setImageViewPNG(none, "none.png");
    w->fitContent();
    w->show();
    UpdateWindow(w->hwnd());
    testsupport::Pump();
    const std::string at96 = dibText(ui::loadAssetPNG("logo.png", 96).get());
    ASSERT_EQ(at96.substr(0, 6), "96x96:");
    EXPECT_TRUE(dibText(logo->bitmap()) == at96) << dibText(logo->bitmap()).substr(0, 8);
    EXPECT_EQ(none->bitmap(), nullptr);

    RECT suggested{10, 20, 10 + 660, 20 + 930};
    SendMessageW(w->hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RedrawWindow(w->hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    testsupport::Pump();
    const std::string at144 = dibText(ui::loadAssetPNG("logo.png", 144).get());
    ASSERT_EQ(at144.substr(0, 8), "144x144:");
    EXPECT_TRUE(dibText(logo->bitmap()) == at144) << dibText(logo->bitmap()).substr(0, 8);
    EXPECT_EQ(none->bitmap(), nullptr);
}

}  // namespace
