# Authenticode signing of the launcher, off by default. With SigningCertificate set, the build
# signs TavikDesk.exe right after linking (osslsigncode, SHA-256) and verifies the signature;
# a failure fails the build and leaves no TavikDesk.exe behind. The password is read from a
# file by osslsigncode itself, so it never stands in CMakeCache.txt, a command line or a log.

set(SigningCertificate "" CACHE FILEPATH
    "PKCS#12 file (.pfx/.p12) with the code-signing certificate, its chain and key; empty builds unsigned")
set(SigningPasswordFile "" CACHE FILEPATH
    "File holding the PKCS#12 password on its first line (the password itself is never a setting)")
set(SigningTimestampURL "" CACHE STRING "RFC 3161 time-stamping service URL; empty signs without a time stamp")

if(SigningCertificate)
    if(NOT EXISTS "${SigningCertificate}" OR IS_DIRECTORY "${SigningCertificate}")
        message(FATAL_ERROR "SigningCertificate: no such file: '${SigningCertificate}'")
    endif()
    if(SigningPasswordFile AND (NOT EXISTS "${SigningPasswordFile}" OR IS_DIRECTORY "${SigningPasswordFile}"))
        message(FATAL_ERROR "SigningPasswordFile: no such file: '${SigningPasswordFile}'")
    endif()
    if(SigningTimestampURL AND NOT SigningTimestampURL MATCHES "^https?://[^ ]+$")
        message(FATAL_ERROR "SigningTimestampURL must be an http:// or https:// URL, got '${SigningTimestampURL}'")
    endif()
    find_program(TAVIK_OSSLSIGNCODE osslsigncode)
    find_program(TAVIK_OPENSSL openssl)
    if(NOT TAVIK_OSSLSIGNCODE OR NOT TAVIK_OPENSSL)
        message(FATAL_ERROR "SigningCertificate is set, but osslsigncode or openssl is missing: "
                            "bash scripts/setup.sh installs them")
    endif()
elseif(SigningPasswordFile OR SigningTimestampURL)
    # Most likely a forgotten certificate: do not ship unsigned without being told.
    message(FATAL_ERROR "SigningPasswordFile or SigningTimestampURL is set, but SigningCertificate is empty")
endif()

set(TAVIK_SIGNING_SETTINGS ${CMAKE_BINARY_DIR}/generated/signing_settings.cmake)
set(TAVIK_CA_BUNDLE "")
if(EXISTS /etc/ssl/certs/ca-certificates.crt)
    set(TAVIK_CA_BUNDLE /etc/ssl/certs/ca-certificates.crt)
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/signing_settings.cmake.in ${TAVIK_SIGNING_SETTINGS} @ONLY)

# Signs `target` after each link. The settings file is a link input whether signing is on or
# off, so turning it on, off or to another certificate links (and signs) again.
function(tavik_sign_after_link target)
    set(inputs ${TAVIK_SIGNING_SETTINGS})
    if(SigningCertificate)
        list(APPEND inputs ${SigningCertificate} ${SigningPasswordFile})
        add_custom_command(TARGET ${target} POST_BUILD
                           COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${target}> -DSETTINGS=${TAVIK_SIGNING_SETTINGS}
                                   -P ${CMAKE_SOURCE_DIR}/cmake/sign_exe.cmake
                           COMMENT "Signing ${target}"
                           VERBATIM)
    endif()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${inputs})
endfunction()
