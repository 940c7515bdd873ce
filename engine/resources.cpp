/*
 * Looks up numbered raw-data resources in the process's executable and hands them out as views
 * without copying. Every accessor goes through one lookup, which turns each failure into an empty
 * view, so callers test for emptiness.
 */
#include "engine/resources.h"

#include <windows.h>

#include "engine/resource_ids.h"

namespace engine {
namespace {

std::span<const uint8_t> rcdata(int id) {
    // Resources of the running image are never unloaded: LockResource's pointer needs no owner.
    HMODULE module = GetModuleHandleW(nullptr);
    // The type is spelled out in wide form because RT_RCDATA follows the UNICODE macro and would
    // be a narrow pointer without it.
    HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!res)
        return {};
    HGLOBAL data = LoadResource(module, res);
    DWORD size = SizeofResource(module, res);
    // SizeofResource also returns 0 on failure.
    if (!data || size == 0)
        return {};
    const void* bytes = LockResource(data);
    if (!bytes)
        return {};
    return {static_cast<const uint8_t*>(bytes), size};
}

}  // namespace

std::span<const uint8_t> EngineArchiveResource() { return rcdata(IDR_ENGINE_ARCHIVE); }
std::string_view EngineArchiveDigestResource() {
    auto bytes = rcdata(IDR_ENGINE_ARCHIVE_SHA256);
    // Length-bound: no terminating null is added.
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
std::span<const uint8_t> FontRegularResource() { return rcdata(IDR_FONT_REGULAR); }
std::span<const uint8_t> FontBoldResource() { return rcdata(IDR_FONT_BOLD); }
std::span<const uint8_t> IconFileResource() { return rcdata(IDR_ICON_FILE); }

std::span<const uint8_t> UIAssetResource(std::string_view path) {
    // Exact, case-sensitive match, so "uiassets\logo.png" yields an empty view.
    if (path == "uiassets/logo.png")
        return rcdata(IDR_UIASSET_LOGO);
    return {};
}

}  // namespace engine
