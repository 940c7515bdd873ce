// The launcher's own delay-load helper, in place of the toolchain's.
//
// Every system DLL but kernel32 and msvcrt is delay-loaded: the first call through a slot of
// the delay import address table lands here, which loads the DLL, resolves the function and
// stores its address in the slot. Where the linker puts those tables is the linker's business:
// binutils up to 2.43 leaves .idata writable, 2.44 marks it read-only, and the runtime's helper
// then faults on its store. Windows' own helper makes the slot's page writable for the store;
// so does this one, and puts the protection back.
//
// Threading: any thread may make the first call of a function. Stores are serialised by one
// lock, so one thread cannot put a page back to read-only while another is about to write it.
// Everything here calls kernel32 only (statically imported), never a delay-loaded function.

#include <windows.h>

#include <delayimp.h>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

SRWLOCK gSlotLock = SRWLOCK_INIT;

bool isWritable(DWORD protect) {
    constexpr DWORD kWritable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return (protect & kWritable) != 0 && (protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

// Writes `value` to `slot` whatever the protection of its page, and leaves the protection as
// it found it. False when the page could not be made writable.
bool storeSlot(void** slot, void* value) {
    AcquireSRWLockExclusive(&gSlotLock);
    bool stored = false;
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(slot, &info, sizeof info) == sizeof info) {
        if (isWritable(info.Protect)) {
            *slot = value;
            stored = true;
        } else {
            DWORD old = 0;
            if (VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) {
                *slot = value;
                DWORD ignored = 0;
                VirtualProtect(slot, sizeof *slot, old, &ignored);
                stored = true;
            }
        }
    }
    ReleaseSRWLockExclusive(&gSlotLock);
    return stored;
}

template <typename T>
T fromRva(DWORD rva) {
    return reinterpret_cast<T>(reinterpret_cast<BYTE*>(&__ImageBase) + rva);
}

// No handler is installed: like the platform helper's, these exceptions end the process with
// a code that names what was missing, rather than calling through a null pointer.
[[noreturn]] void fail(DWORD error, DelayLoadInfo& info) {
    info.dwLastError = GetLastError();
    ULONG_PTR argument = reinterpret_cast<ULONG_PTR>(&info);
    RaiseException(VcppException(ERROR_SEVERITY_ERROR, error), 0, 1, &argument);
    ExitProcess(0xC06D0000 | error);  // not reached: RaiseException does not return here
}

}  // namespace

// The toolchain's hook variables are not linked in: nothing here calls a hook.
extern "C" FARPROC WINAPI __delayLoadHelper2(PCImgDelayDescr descriptor, FARPROC* iatSlot) {
    // dlltool's tables carry RVAs (dlattrRva); the old absolute-address form is not made by
    // any toolchain we build with.
    auto* moduleSlot = fromRva<HMODULE*>(descriptor->rvaHmod);
    auto* iat = fromRva<IMAGE_THUNK_DATA*>(descriptor->rvaIAT);
    auto* names = fromRva<IMAGE_THUNK_DATA*>(descriptor->rvaINT);
    const IMAGE_THUNK_DATA& name = names[reinterpret_cast<IMAGE_THUNK_DATA*>(iatSlot) - iat];

    DelayLoadInfo info{};
    info.cb = sizeof info;
    info.pidd = descriptor;
    info.ppfn = iatSlot;
    info.szDll = fromRva<LPCSTR>(descriptor->rvaDLLName);
    info.dlp.fImportByName = !IMAGE_SNAP_BY_ORDINAL(name.u1.Ordinal);
    if (info.dlp.fImportByName)
        info.dlp.szProcName = reinterpret_cast<const char*>(fromRva<IMAGE_IMPORT_BY_NAME*>(
                                                                static_cast<DWORD>(name.u1.AddressOfData))
                                                                ->Name);
    else
        info.dlp.dwOrdinal = static_cast<DWORD>(IMAGE_ORDINAL(name.u1.Ordinal));

    HMODULE module = *static_cast<HMODULE volatile*>(moduleSlot);
    if (!module) {
        // Only system DLLs are delay-loaded: never look for one beside the program, whatever
        // the process's search order is at the time of the first call.
        module = LoadLibraryExA(info.szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module)
            fail(ERROR_MOD_NOT_FOUND, info);
        // Two threads that both loaded it store the same handle: a DLL loads once per process.
        if (!storeSlot(reinterpret_cast<void**>(moduleSlot), module))
            fail(ERROR_NOACCESS, info);
    }
    info.hmodCur = module;

    FARPROC function = GetProcAddress(module, info.dlp.fImportByName
                                                  ? info.dlp.szProcName
                                                  : MAKEINTRESOURCEA(info.dlp.dwOrdinal));
    if (!function)
        fail(ERROR_PROC_NOT_FOUND, info);
    info.pfnCur = function;
    if (!storeSlot(reinterpret_cast<void**>(iatSlot), reinterpret_cast<void*>(function)))
        fail(ERROR_NOACCESS, info);
    return function;
}
