# The maker's build settings. Each is a cache entry with a demo default; a maker passes their
# own with -D (see README), nothing in the code changes.

set(LauncherVersion "1.0.7" CACHE STRING "Launcher version (deployment stamp and window footer)")
set(RendezvousHost "127.0.0.1" CACHE STRING "Rendezvous server host name or address (port 21116)")
set(RendezvousKey "n+Jwkq19P7bm9ILpltcaPRfJSqj49cMZmBH2QSD4Oys=" CACHE STRING
    "Rendezvous server public key: 44 characters of standard Base64 (32 bytes)")
set(EngineArchive "" CACHE FILEPATH
    "Zip archive of the engine application tree; empty builds and embeds the demo engine")

# Support contact card. "\n" inside a value stands for a line break.
set(SupportHours "شنبه تا چهارشنبه: ۹:۳۰ تا ۱۴ و ۱۵ تا ۱۸:۳۰\\nپنجشنبه: ۹:۳۰ تا ۱۳\\nجمعه و تعطیلات رسمی: تعطیل"
    CACHE STRING "Support hours shown on the info card")
set(SupportPhones "۰۲۱-۹۱۰۰۰۰۰۰    ۰۲۱-۹۱۰۰۰۰۰۱    ۰۳۱-۳۲۰۰۰۰۰۰" CACHE STRING
    "Three telephone numbers, separated by four spaces")
set(SupportWebsiteURL "https://www.example.com/tavik" CACHE STRING "Website link")
set(SupportTelegramURL "https://t.me/tavik_support" CACHE STRING "Telegram channel link")
set(SupportWhatsAppURL "https://wa.me/989120000000?text=%D8%B3%D9%84%D8%A7%D9%85&source=tavikdesk" CACHE STRING
    "WhatsApp chat link")
set(SupportInstagramURL "https://www.instagram.com/tavik_support" CACHE STRING "Instagram page link")

if(NOT LauncherVersion MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "LauncherVersion must be digits.digits.digits, got '${LauncherVersion}'")
endif()
string(LENGTH "${RendezvousKey}" _key_len)
if(NOT _key_len EQUAL 44 OR NOT RendezvousKey MATCHES "^[A-Za-z0-9+/]+=?=?$")
    message(FATAL_ERROR "RendezvousKey must be 44 characters of standard Base64, got '${RendezvousKey}'")
endif()
if(RendezvousHost STREQUAL "" OR RendezvousHost MATCHES "[ '\"\\\\]")
    message(FATAL_ERROR "RendezvousHost must be a host name or address, got '${RendezvousHost}'")
endif()

# C++ string literal bodies: escape backslashes and quotes, keep the "\n" line breaks.
function(tavik_cxx_escape out value)
    string(REPLACE "\\n" "\n" value "${value}")
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    set(${out} "${value}" PARENT_SCOPE)
endfunction()
foreach(name LauncherVersion RendezvousHost RendezvousKey SupportHours SupportPhones SupportWebsiteURL
             SupportTelegramURL SupportWhatsAppURL SupportInstagramURL)
    tavik_cxx_escape(${name}_CXX "${${name}}")
endforeach()

string(REPLACE "." ";" _ver_parts "${LauncherVersion}")
list(GET _ver_parts 0 TAVIK_VERSION_MAJOR)
list(GET _ver_parts 1 TAVIK_VERSION_MINOR)
list(GET _ver_parts 2 TAVIK_VERSION_PATCH)
