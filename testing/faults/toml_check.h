#pragma once
// A strict TOML 1.0 reader for the fault campaign: does a file parse as TOML at all, and what
// are the string values of its keys. It accepts exactly the language of TOML 1.0 (UTF-8, no
// byte-order mark, no duplicate keys or redefined tables) and builds nothing but the list of
// string values; a document it cannot read is never reported as one that parses.

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace faults {

struct TomlDocument {
    // Every string value outside arrays, by its dotted key from the root ("options.key").
    std::map<std::string, std::string> strings;

    // The value of a string key, or "" when there is none.
    std::string get(const std::string& key) const {
        auto it = strings.find(key);
        return it == strings.end() ? std::string() : it->second;
    }
    bool has(const std::string& key) const { return strings.count(key) != 0; }
};

// The document, or an error saying where and why it does not parse.
base::Result<TomlDocument> ParseToml(std::string_view text);

}  // namespace faults
