#pragma once
// The fault campaign's cases. Each runner prints what it does, indented, and ends with one line
// "case <name> : held" or "case <name> : FAILED — <what happened>"; it returns 0 when the case
// held. testing/faults/run.sh runs them all and sums them up.

#include <cstdint>
#include <string>
#include <vector>

#include "testing/faults/harness.h"

namespace faults {

struct Campaign {
    Archive archive;
    uint64_t seed = 0;
};

// The verdict line; 0 when `problems` is empty.
int Report(const std::string& name, const std::vector<std::string>& problems);
// The verdict, then the case's profile removed when it held and kept (and named) for a look
// when it did not.
int ReportAndTidy(const std::string& name, const std::vector<std::string>& problems, const Profile& p);
void Note(const std::string& line);  // an indented progress line

// A profile after one complete start and a clean exit of the launcher and the engine, with the
// engine's own entries added to its two TOML files; built once per launcher build and copied
// for every case that needs a warm profile.
struct WarmProfile {
    Profile profile;
    std::string password;
    std::string id;
};
base::Result<WarmProfile> WarmCopy(const Campaign& c, const std::string& name);
// The same into the given folders (a profile under an unusual path).
base::Result<WarmProfile> WarmCopyAt(const Campaign& c, const Profile& at);
// The entries the warm profile's TOML files carry beside the launcher's, which must survive.
std::vector<std::tuple<std::string, std::string, std::string>> EngineEntries();

// Power cuts at random moments of first starts, `times` times on one profile.
int RunPowerCuts(const Campaign& c, int times);
// Power cuts at random moments of a new password's change, `times` times on one profile.
int RunPasswordChangeCuts(const Campaign& c, int times);

// One state file in one bad shape, judged against the expectations given (a row of run.sh's
// table): start window|exit1, password same|new, entries kept|-, server yes|-, final repaired|left.
struct BadFileCase {
    std::string file, shape, start, password, entries, server, final;
};
int RunBadFile(const Campaign& c, const BadFileCase& row);

// The engine misbehaving: get-id-hang, version-hang, get-id-flood, version-flood,
// exit-with-answer, exit-with-error, exit-silent, server-exits [seconds], powershell-hangs.
int RunEngineCase(const Campaign& c, const std::string& name, const std::vector<std::string>& args);

// The profile misbehaving: path-spaces, path-persian, path-apostrophe, path-typographic,
// readonly-app, older-engine-holds-file.
int RunProfileCase(const Campaign& c, const std::string& name);

}  // namespace faults
