# Sourced: the Wine settings every script of ours uses. $1 is the Wine prefix.
export WINEPREFIX="$1"
export WINEDEBUG=-all
# No Mono or Gecko install prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
