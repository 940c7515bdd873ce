// Extraction benchmark: maps a zip archive read-only (as the launcher's resource is mapped with
// its image), extracts it with extractZipBytes and prints the wall time and the process's
// private memory: PagefileUsage before and PeakPagefileUsage after (Wine reports PrivateUsage
// as 0, PagefileUsage follows private allocations there).
//
// usage: bench_unzip.exe <archive.zip> <dest folder>

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <span>

#include "base/handles.h"
#include "base/utf.h"
#include "engine/deploy.h"

namespace {

double megabytes(SIZE_T bytes) { return double(bytes) / (1024.0 * 1024.0); }

PROCESS_MEMORY_COUNTERS_EX memoryNow() {
    PROCESS_MEMORY_COUNTERS_EX pmc{};
    pmc.cb = sizeof(pmc);
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof(pmc));
    return pmc;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_unzip <archive.zip> <dest folder>\n");
        return 2;
    }
    base::UniqueFile file(CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    LARGE_INTEGER size{};
    if (!file || !GetFileSizeEx(file.get(), &size)) {
        std::fprintf(stderr, "cannot open the archive\n");
        return 1;
    }
    base::UniqueHandle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    const void* view = mapping ? MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (!view) {
        std::fprintf(stderr, "cannot map the archive\n");
        return 1;
    }
    std::span<const uint8_t> archive(static_cast<const uint8_t*>(view), static_cast<size_t>(size.QuadPart));

    PROCESS_MEMORY_COUNTERS_EX before = memoryNow();
    LARGE_INTEGER freq, t0, t1;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&t0);
    base::Error err = engine::extractZipBytes(archive, base::Narrow(argv[2]));
    QueryPerformanceCounter(&t1);
    PROCESS_MEMORY_COUNTERS_EX after = memoryNow();
    UnmapViewOfFile(view);
    if (err) {
        std::fprintf(stderr, "extraction failed: %s\n", err.message().c_str());
        return 1;
    }
    std::printf("archive_bytes %lld\n", static_cast<long long>(size.QuadPart));
    std::printf("extract_seconds %.3f\n", double(t1.QuadPart - t0.QuadPart) / double(freq.QuadPart));
    std::printf("pagefile_mb_before %.1f\n", megabytes(before.PagefileUsage));
    std::printf("peak_pagefile_mb %.1f\n", megabytes(after.PeakPagefileUsage));
    std::printf("peak_private_mb %.1f\n", megabytes(std::max(after.PrivateUsage, after.PeakPagefileUsage)));
    return 0;
}
