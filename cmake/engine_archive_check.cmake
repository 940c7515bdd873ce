# Build step (cmake -P): runs the archive check under Wine on the engine archive the build
# embeds, and fails the build with the check's report when the launcher could not serve from it.
#   -DWINE_ENV=<tools/wine/env.sh> -DPREFIX=<wine prefix> -DCHECKER=<archive_check.exe>
#   -DARCHIVE=<zip> -DSETTING=<what the archive is> -DSTAMP=<file written on success>
file(REMOVE "${STAMP}")
# Output goes through files: processes of a prefix that boots here would otherwise hold the
# pipe open after the check has ended. Wine's own messages (a new prefix) stay out of the report.
set(out "${STAMP}.out")
set(err "${STAMP}.err")
execute_process(COMMAND bash -c ". \"$0\" \"$1\" && exec wine \"$2\" \"$3\"" "${WINE_ENV}" "${PREFIX}" "${CHECKER}"
                        "${ARCHIVE}"
                INPUT_FILE /dev/null OUTPUT_FILE "${out}" ERROR_FILE "${err}" RESULT_VARIABLE rc)
file(READ "${out}" report)
file(READ "${err}" wine_messages)
file(REMOVE "${out}" "${err}")
string(STRIP "${report}" report)
if(NOT rc EQUAL 0)
    if(report STREQUAL "")
        set(report "the check did not run under Wine (exit ${rc}):\n${wine_messages}")
    endif()
    message(FATAL_ERROR "${SETTING}: ${report}")
endif()
message("${report}")
file(WRITE "${STAMP}" "${ARCHIVE}\n")
