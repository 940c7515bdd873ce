/*
 * Turns PNG files and named assets into GDI bitmaps that a view can draw. loadPNG reads the file
 * and tries DecodePNG, whose pixels toBitmap shrinks and copies into a DIB section; when reading
 * or decoding fails, decode has WIC do the same job under the same size limit. loadAssetPNG wraps
 * this and turns an error into a null bitmap, and setImageViewPNG puts that call into a closure
 * for the view to run.
 */
#include "ui/png.h"

#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cstring>

#include "base/utf.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "ui/png_decode.h"
#include "ui/startup_marks.h"
#include "ui/texts.h"
#include "ui/widgets.h"
#include "ui/widgets/dib.h"

namespace ui {

namespace {

// Spelled out: MinGW does not link the __uuidof idiom.
constexpr GUID kCLSID_WICImagingFactory = {0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
constexpr GUID kIID_IWICImagingFactory = {0xec5ec8a9, 0xc395, 0x4314, {0x9c, 0x77, 0x54, 0xd7, 0xa9, 0x35, 0xff, 0x70}};
constexpr GUID kGUID_WICPixelFormat32bppPBGRA = {
    0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x10}};

// Appends the HRESULT in hex to what failed, as in "PNG frame: 0x80004005". That suffix is 12
// characters, so buf has ample room.
base::Error hrError(const char* what, HRESULT hr) {
    char buf[64];
    wsprintfA(buf, ": 0x%08lX", static_cast<unsigned long>(hr));
    return base::Error::Msg(std::string(what) + buf);
}

base::Result<base::UniqueHBitmap> decode(const std::wstring& path, int maxEdge) {
    using R = base::Result<base::UniqueHBitmap>;
    base::ComPtr<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(kCLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, kIID_IWICImagingFactory,
                                  factory.putVoid());
    if (FAILED(hr))
        return R::Fail(hrError("WIC factory", hr));
    base::ComPtr<IWICBitmapDecoder> decoder;
    // The decoder holds the file only until this function returns.
    hr = factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                            decoder.put());
    if (FAILED(hr))
        return R::Fail(hrError("decode PNG", hr));
    base::ComPtr<IWICBitmapFrameDecode> frame;
    if (FAILED(hr = decoder->GetFrame(0, frame.put())))
        return R::Fail(hrError("PNG frame", hr));
    base::ComPtr<IWICFormatConverter> conv;
    if (FAILED(hr = factory->CreateFormatConverter(conv.put())))
        return R::Fail(hrError("WIC converter", hr));
    hr = conv->Initialize(frame.get(), kGUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                          WICBitmapPaletteTypeCustom);
    if (FAILED(hr))
        return R::Fail(hrError("convert PNG", hr));
    UINT w = 0, h = 0;
    if (FAILED(hr = conv->GetSize(&w, &h)) || w == 0 || h == 0 || w > 16384 || h > 16384)
        return R::Fail(hrError("PNG size", hr));
    // A plain pointer to whichever stage comes last. It owns nothing, so conv and scaler are both
    // declared at function level to outlive the CopyPixels call.
    IWICBitmapSource* source = conv.get();
    base::ComPtr<IWICBitmapScaler> scaler;
    const UINT edge = maxEdge > 0 ? static_cast<UINT>(maxEdge) : 0;
    if (edge && (w > edge || h > edge)) {
        // The longer side becomes edge and the other follows: 1000 by 500 with edge 200 gives 200
        // by 100. max keeps a thin image at one pixel, since 10 * 100 / 5000 would be 0. With
        // sides up to 16384 the products fit in 32 bits.
        const UINT sw = w >= h ? edge : std::max(1u, w * edge / h);
        const UINT sh = h >= w ? edge : std::max(1u, h * edge / w);
        if (FAILED(hr = factory->CreateBitmapScaler(scaler.put())) ||
            FAILED(hr = scaler->Initialize(conv.get(), sw, sh, WICBitmapInterpolationModeFant)))
            return R::Fail(hrError("scale PNG", hr));
        source = scaler.get();
        w = sw;
        h = sh;
    }

    void* bits = nullptr;
    base::UniqueHBitmap bmp = CreateTopDownDib(nullptr, static_cast<int>(w), static_cast<int>(h), &bits);
    if (!bmp || !bits)
        return R::Fail(base::Error::Msg("CreateDIBSection failed"));
    // Rows at 4 bytes a pixel are already DWORD-aligned, so the DIB has no padding and this stride
    // is exact. The 16384 limit keeps stride * h at 2^30 or less.
    const UINT stride = w * 4;
    if (FAILED(hr = source->CopyPixels(nullptr, stride, stride * h, static_cast<BYTE*>(bits))))
        return R::Fail(hrError("PNG pixels", hr));
    GdiFlush();
    return R::Ok(std::move(bmp));
}

base::Result<base::UniqueHBitmap> toBitmap(const BgraImage& image, int maxEdge) {
    using R = base::Result<base::UniqueHBitmap>;
    uint32_t w = 0, h = 0;
    FitWithin(image.width, image.height, maxEdge, &w, &h);
    const BgraImage scaled = ScaleDown(image, w, h);
    void* bits = nullptr;
    base::UniqueHBitmap bmp =
        CreateTopDownDib(nullptr, static_cast<int>(scaled.width), static_cast<int>(scaled.height), &bits);
    if (!bmp || !bits)
        return R::Fail(base::Error::Msg("CreateDIBSection failed"));
    // One copy does for the whole image because both sides are top-down 32-bit rows without
    // padding.
    memcpy(bits, scaled.pixels.data(), scaled.pixels.size());
    GdiFlush();
    return R::Ok(std::move(bmp));
}

}  // namespace

base::Result<base::UniqueHBitmap> loadPNG(const std::string& path, int maxEdge) {
    using R = base::Result<base::UniqueHBitmap>;
    if (path.empty())
        return R::Fail(base::Error::Msg(texts::kFileDoesNotExist));
    auto wide = base::TryWiden(path);
    if (!wide)
        return R::Fail(base::Error::Msg(texts::kFileDoesNotExist));
    // Our own decoder first; what it leaves (or cannot read) goes to WIC as before.
    if (auto file = platform::ReadWholeFile(path); file.ok()) {
        BgraImage image;
        // Unsupported and Broken both fall through to WIC, as does a file that could not be read,
        // so the error a caller then sees is WIC's.
        if (DecodePNG(file.value, &image) == PngDecode::Ok)
            return toBitmap(image, maxEdge);
    }
    // Balanced per call: the UI thread may have COM already; a test thread may not.
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    auto r = decode(*wide, maxEdge);
    // S_FALSE (already initialised on this thread) counts as success and needs its own
    // CoUninitialize; RPC_E_CHANGED_MODE fails and must not be paired. The COM pointers are locals
    // of decode, so they are released by now.
    if (SUCCEEDED(init))
        CoUninitialize();
    return r;
}

base::UniqueHBitmap loadAssetPNG(const std::string& name, int maxEdge) {
    auto r = loadPNG(engine::EnsureUIAsset(name), maxEdge);
    if (!r.ok())
        return base::UniqueHBitmap();
    return std::move(r.value);
}

void setImageViewPNG(ImageView* view, const std::string& name) {
    if (!view)
        return;
    // The closure runs after this call has returned, so name is captured by value.
    view->setSource([name](int edge) {
        StartupMark("logo paint begins");
        auto bitmap = loadAssetPNG(name, edge);
        StartupMark("logo decoded");
        return bitmap;
    });
}

}  // namespace ui
