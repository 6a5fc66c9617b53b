# Sourced by the scripts that take no arguments. kx_only_help NAME "$@":
# -h or --help prints the caller's usage() and ends with 0; any other
# argument ends the script with 2, naming it.
kx_only_help() {
    kx_name=$1
    shift
    for arg in "$@"; do
        case $arg in
        -h | --help)
            usage
            exit 0
            ;;
        esac
    done
    if [ $# -gt 0 ]; then
        echo "$kx_name: unknown argument $1 (--help says what it does)" >&2
        exit 2
    fi
}
