# Sourced by a benchmark script that runs node from the repository's folder: sets `args` to the
# script's arguments with the folder of --build DIR (or --build=DIR) made absolute, as the
# caller gave it from wherever it was.
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) args+=(--build "$(realpath "$2")"); shift 2 ;;
    --build=*) args+=(--build "$(realpath "${1#--build=}")"); shift ;;
    *) args+=("$1"); shift ;;
  esac
done
