#pragma once
// Whether an engine archive can serve the launcher, judged by the launcher's own code: its zip
// reader opens the archive and reads every entry through, its deployment places every entry,
// and the tree left behind holds what the engine needs. The build runs this on the archive it
// embeds, so an archive that cannot serve fails the maker's build instead of a customer's
// first start.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace archivecheck {

// Every reason the archive cannot serve, one sentence each that says what to fix; empty when
// it can.
std::vector<std::string> Problems(std::span<const uint8_t> archive);

// The report for the maker: "<path>: ..." and the problems, one a line.
std::string Report(const std::string& path, const std::vector<std::string>& problems);

}  // namespace archivecheck
