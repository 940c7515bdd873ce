# Script mode: writes the SHA-256 of ARCHIVE, as 64 lower-case hex digits, to OUT. The elevated
# full-access run checks the archive it is about to install against it.
file(SHA256 "${ARCHIVE}" digest)
file(WRITE "${OUT}" "${digest}")
