#pragma once
// The engine's configuration locked to the maker's rendezvous server, the permanent password
// and Persian. ApplyLockedConfig itself is declared in engine.h.
//
// Line patterns here follow a multi-line regular expression "^key\s*=\s*.*$" in which a line
// ends only at "\n": "\s" is [\t\n\f\r ] and may cross line breaks, "." is anything but "\n"
// (so the "\r" of a CRLF line belongs to the matched line). Hand-written because libstdc++'s
// multiline regex also ends lines at "\r".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace engine {

// The three locked files, the password among them, in `dir` (which must exist), as
// ApplyLockedConfig writes them in the user's config folder, but with no reload marker: the
// service's engine, whose folder this is, reads the password when the service starts.
base::Error ApplyLockedConfigIn(const std::string& dir, const std::string& password);

struct TomlLineSpan {
    size_t begin = 0;
    size_t end = 0;  // exclusive; at "\n" or the end of the content
};

// Every non-overlapping match of the key's line pattern, first to last.
std::vector<TomlLineSpan> findTomlOptionLines(std::string_view content, std::string_view key);

// Replaces every line of the key (in any table) with "key = 'value'"; with none, appends the
// line to the last table, adding "[options]" when the content has none.
std::string setTomlOption(std::string_view content, std::string_view key, std::string_view value);

// The text of a configuration file as the engine can read it: UTF-8 without a byte-order mark.
// A UTF-8 mark is dropped and UTF-16 text with its mark (an editor's "Unicode") is converted;
// bytes that are no such text at all (not UTF-8, or control characters TOML forbids anywhere)
// give "", since the engine can read none of it. nullopt when the content stays as it is.
std::optional<std::string> normalizedConfigText(std::string_view bytes);

// "password = '...'" as the engine expects it; a password a TOML literal string cannot hold
// (a single quote or a control character) becomes a basic string with escapes instead. The
// engine's TOML reader gives back exactly the password either way. The writers refuse a
// password that breaks the rule of password.h (ERROR_INVALID_PASSWORD) before writing anything
// of TavikDesk.toml.
std::string tomlPasswordLine(std::string_view password);

}  // namespace engine
