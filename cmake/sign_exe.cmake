# Build step (cmake -P): signs EXE in place with the settings in SETTINGS, then verifies it.
# On any failure EXE is removed, so the next build links and signs again instead of taking an
# unsigned file for a finished one.
#   -DEXE=<program.exe> -DSETTINGS=<generated/signing_settings.cmake>
include("${SETTINGS}")
set(signed "${EXE}.signed")
set(work "${EXE}.signing")

function(fail what output)
    file(REMOVE "${EXE}" "${signed}")
    file(REMOVE_RECURSE "${work}")
    string(STRIP "${output}" output)
    message(FATAL_ERROR "Signing ${EXE} with ${SIGN_CERTIFICATE}: ${what}\n${output}")
endfunction()

file(REMOVE "${signed}")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")

set(options -pkcs12 "${SIGN_CERTIFICATE}" -h sha256 -n "${SIGN_DESCRIPTION}" -i "${SIGN_URL}")
if(SIGN_PASSWORD_FILE)
    list(APPEND options -readpass "${SIGN_PASSWORD_FILE}")
endif()
if(SIGN_TIMESTAMP_URL)
    list(APPEND options -ts "${SIGN_TIMESTAMP_URL}")
endif()
execute_process(COMMAND "${SIGN_OSSLSIGNCODE}" sign ${options} -in "${EXE}" -out "${signed}"
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS "${signed}")
    if(SIGN_TIMESTAMP_URL AND out MATCHES "[Tt]imestamp")
        fail("the time-stamping service ${SIGN_TIMESTAMP_URL} gave no time stamp" "${out}")
    endif()
    fail("osslsigncode could not sign it (wrong password file, or not a PKCS#12 file with its key?)" "${out}")
endif()

# Verified against the chain the signature carries (the one in the PKCS#12) and the system's
# CA certificates: this proves the signature is whole and made with that certificate; whether
# Windows trusts the certificate is its issuer's business.
execute_process(COMMAND "${SIGN_OSSLSIGNCODE}" extract-signature -pem -in "${signed}" -out "${work}/signature.pem"
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    fail("the signature cannot be read back" "${out}")
endif()
execute_process(COMMAND "${SIGN_OPENSSL}" pkcs7 -in "${work}/signature.pem" -print_certs -out "${work}/chain.pem"
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    fail("the certificates of the signature cannot be read" "${out}")
endif()
file(READ "${work}/chain.pem" anchors)
if(SIGN_CA_BUNDLE AND EXISTS "${SIGN_CA_BUNDLE}")
    file(READ "${SIGN_CA_BUNDLE}" bundle)
    string(APPEND anchors "\n${bundle}")
endif()
file(WRITE "${work}/anchors.pem" "${anchors}")
execute_process(COMMAND "${SIGN_OSSLSIGNCODE}" verify -in "${signed}" -CAfile "${work}/anchors.pem"
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    fail("the signature does not verify; if the chain is incomplete, export the .pfx with the CA's "
         "intermediate and root certificates" "${out}")
endif()
# osslsigncode reports a time stamp it cannot trust without failing; its presence is what the
# build answers for ("Timestamp time:" from osslsigncode 2.6 on, "The signature is timestamped:"
# before). Windows judges the service's chain itself.
set(stamped "")
if(out MATCHES "(Timestamp time|The signature is timestamped): ([^\n]*)")
    set(stamped ", time-stamped ${CMAKE_MATCH_2}")
endif()
if(SIGN_TIMESTAMP_URL AND stamped STREQUAL "")
    fail("the signature carries no time stamp from ${SIGN_TIMESTAMP_URL}" "${out}")
endif()
set(signer "")
if(out MATCHES "Subject: ([^\n]*)")
    set(signer "${CMAKE_MATCH_1}")
endif()

file(RENAME "${signed}" "${EXE}")
file(REMOVE_RECURSE "${work}")
message("Signed ${EXE}: SHA-256, by ${signer}${stamped}")
