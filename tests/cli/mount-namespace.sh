# Sourced by the tests that mount in a mount namespace of their own: skips
# (77), saying why, without root, FUSE, `unshare -m` or one of the tools
# named; else makes $work, removed on exit.
#   need_mount_namespace TOOL...
need_mount_namespace() {
  skip() { echo "SKIP: $*"; exit 77; }
  [ "$(id -u)" -eq 0 ] || skip "mounting needs root"
  for tool in unshare "$@"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  [ -c /dev/fuse ] || skip "no /dev/fuse: FUSE is not available"
  unshare -m --propagation private true 2>/dev/null || skip "unshare -m is not allowed here"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}
