#pragma once
// Move-only owners for Windows handles, after WIL's unique_any: the invalid value lives in the
// type, so a HANDLE that uses INVALID_HANDLE_VALUE cannot be mixed up with one that uses NULL.

#include <windows.h>

#include <utility>

namespace base {

template <class T, class Traits>
class UniqueAny {
public:
    UniqueAny() noexcept = default;
    explicit UniqueAny(T value) noexcept : value_(value) {}
    UniqueAny(const UniqueAny&) = delete;
    UniqueAny& operator=(const UniqueAny&) = delete;
    UniqueAny(UniqueAny&& other) noexcept : value_(other.release()) {}
    UniqueAny& operator=(UniqueAny&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~UniqueAny() { reset(); }

    T get() const noexcept { return value_; }
    bool valid() const noexcept { return value_ != Traits::invalid(); }
    explicit operator bool() const noexcept { return valid(); }

    [[nodiscard]] T release() noexcept { return std::exchange(value_, Traits::invalid()); }
    void reset(T value = Traits::invalid()) noexcept {
        T old = std::exchange(value_, value);
        if (old != Traits::invalid())
            Traits::close(old);
    }
    // For out-parameters: frees the current value and hands out the slot.
    T* put() noexcept {
        reset();
        return &value_;
    }

private:
    T value_ = Traits::invalid();
};

template <class T, auto CloseFn, T Invalid = T{}>
struct FnTraits {
    static constexpr T invalid() noexcept { return Invalid; }
    static void close(T v) noexcept { CloseFn(v); }
};

struct FileHandleTraits {
    static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) noexcept { ::CloseHandle(h); }
};

struct GdiObjectTraits {
    static HGDIOBJ invalid() noexcept { return nullptr; }
    static void close(HGDIOBJ h) noexcept { ::DeleteObject(h); }
};

template <class H>
struct GdiTraits {
    static H invalid() noexcept { return nullptr; }
    static void close(H h) noexcept { ::DeleteObject(h); }
};

struct LocalMemTraits {
    static void* invalid() noexcept { return nullptr; }
    static void close(void* p) noexcept { ::LocalFree(p); }
};

// Kernel handles that use NULL as "none" (process, thread, mutex, event).
using UniqueHandle = UniqueAny<HANDLE, FnTraits<HANDLE, ::CloseHandle>>;
// File and pipe handles, where CreateFileW reports failure as INVALID_HANDLE_VALUE.
using UniqueFile = UniqueAny<HANDLE, FileHandleTraits>;
using UniqueHIcon = UniqueAny<HICON, FnTraits<HICON, ::DestroyIcon>>;
using UniqueHMenu = UniqueAny<HMENU, FnTraits<HMENU, ::DestroyMenu>>;
using UniqueHBitmap = UniqueAny<HBITMAP, GdiTraits<HBITMAP>>;
using UniqueHFont = UniqueAny<HFONT, GdiTraits<HFONT>>;
using UniqueHBrush = UniqueAny<HBRUSH, GdiTraits<HBRUSH>>;
using UniqueHKey = UniqueAny<HKEY, FnTraits<HKEY, ::RegCloseKey>>;
using UniqueHModule = UniqueAny<HMODULE, FnTraits<HMODULE, ::FreeLibrary>>;
using UniqueHGlobal = UniqueAny<HGLOBAL, FnTraits<HGLOBAL, ::GlobalFree>>;
using UniqueLocalMem = UniqueAny<void*, LocalMemTraits>;
struct FindHandleTraits {
    static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) noexcept { ::FindClose(h); }
};
using UniqueFindHandle = UniqueAny<HANDLE, FindHandleTraits>;

// A window we created and must destroy.
using UniqueHwnd = UniqueAny<HWND, FnTraits<HWND, ::DestroyWindow>>;

// A COM interface pointer: one reference, released on destruction.
template <class I>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComPtr& operator=(ComPtr&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~ComPtr() { reset(); }
    I* get() const noexcept { return p_; }
    I* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    I** put() noexcept {
        reset();
        return &p_;
    }
    void** putVoid() noexcept { return reinterpret_cast<void**>(put()); }
    void reset() noexcept {
        if (p_)
            std::exchange(p_, nullptr)->Release();
    }

private:
    I* p_ = nullptr;
};

}  // namespace base
