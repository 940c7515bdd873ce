# The maker's build settings. Each is a cache entry with a demo default; a maker passes their
# own with -D (see README), nothing in the code changes.

set(LauncherVersion "1.0.7" CACHE STRING "Launcher version (deployment stamp and window footer)")
set(RendezvousHost "127.0.0.1" CACHE STRING
    "Rendezvous server: a DNS name, an IPv4 address or an IPv6 address without brackets (port 21116)")
set(RendezvousKey "n+Jwkq19P7bm9ILpltcaPRfJSqj49cMZmBH2QSD4Oys=" CACHE STRING
    "Rendezvous server public key: 44 characters of standard Base64 (32 bytes)")
set(EngineArchive "" CACHE FILEPATH
    "Zip archive of the engine application tree; empty builds and embeds the demo engine")

# Support contact card. "\n" inside a value stands for a line break.
set(SupportHours "شنبه تا چهارشنبه: ۹:۳۰ تا ۱۴ و ۱۵ تا ۱۸:۳۰\\nپنج‌شنبه: ۹:۳۰ تا ۱۳\\nجمعه و تعطیلات رسمی: تعطیل"
    CACHE STRING "Support hours shown on the info card")
set(SupportPhones "۰۲۱-۹۱۰۰۰۰۰۰    ۰۲۱-۹۱۰۰۰۰۰۱    ۰۳۱-۳۲۰۰۰۰۰۰" CACHE STRING
    "Three telephone numbers, separated by four spaces")
set(SupportWebsiteURL "https://www.example.com/tavik" CACHE STRING "Website link: an http or https URL")
set(SupportTelegramURL "https://t.me/tavik_support" CACHE STRING "Telegram channel link: an http or https URL")
set(SupportWhatsAppURL "https://wa.me/989120000000?text=%D8%B3%D9%84%D8%A7%D9%85&source=tavikdesk" CACHE STRING
    "WhatsApp chat link: an http or https URL")
set(SupportInstagramURL "https://www.instagram.com/tavik_support" CACHE STRING
    "Instagram page link: an http or https URL")

# Every refused value at once, each with what it must be.
include(${CMAKE_CURRENT_LIST_DIR}/settings_check.cmake)
set(_refused "")
if(NOT LauncherVersion MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    string(APPEND _refused "\nLauncherVersion must be digits.digits.digits, got '${LauncherVersion}'")
endif()
string(LENGTH "${RendezvousKey}" _key_len)
if(NOT _key_len EQUAL 44 OR NOT RendezvousKey MATCHES "^[A-Za-z0-9+/]+=?=?$")
    string(APPEND _refused "\nRendezvousKey must be 44 characters of standard Base64, got '${RendezvousKey}'")
endif()
tavik_host_problem(_why "${RendezvousHost}")
if(NOT _why STREQUAL "")
    string(APPEND _refused "\nRendezvousHost must be a DNS name (letters, digits, hyphens and dots; labels of 1 to 63 "
                         "characters that neither begin nor end with a hyphen; 253 characters at most), an IPv4 "
                         "address (four decimal numbers 0 to 255) or an IPv6 address without brackets, with no "
                         "scheme, port or path, got '${RendezvousHost}': ${_why}")
endif()
foreach(_name SupportWebsiteURL SupportTelegramURL SupportWhatsAppURL SupportInstagramURL)
    tavik_url_problem(_why "${${_name}}")
    if(NOT _why STREQUAL "")
        string(APPEND _refused "\n${_name} must be an absolute http:// or https:// URL with a host, such as "
                             "https://support.example.com/page, got '${${_name}}': ${_why}")
    endif()
endforeach()
if(NOT _refused STREQUAL "")
    # Not a list: a refused value may hold a ";".
    string(STRIP "${_refused}" _refused)
    message(FATAL_ERROR "${_refused}")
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
