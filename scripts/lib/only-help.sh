# Sourced by the scripts that take no arguments. kx_only_help NAME "$@":
# -h or --help prints the caller's usage() and ends with 0; any other
# argument ends the script with 2, naming it.
# kx_help_if_asked "$@": -h or --help prints the caller's usage() and ends
# with 0; other arguments are left to the caller.
kx_help_if_asked() {
    for arg in "$@"; do
        case $arg in
        -h | --help)
            usage
            exit 0
            ;;
        esac
    done
}

kx_only_help() {
    kx_name=$1
    shift
    kx_help_if_asked "$@"
    if [ $# -gt 0 ]; then
        echo "$kx_name: unknown argument $1 (--help says what it does)" >&2
        exit 2
    fi
}
