# Sourced by the scripts that make the disk tests' disks.
# require_tools TOOL...: exits 77 (skipped) when a tool is missing.
require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
}
# require TOOL...: the same, and when FUSE or a private mount namespace is missing.
require() {
    require_tools "$@"
    [ -e /dev/fuse ] || { echo "SKIP: no /dev/fuse for ntfs-3g"; exit 77; }
    unshare -m true 2>/dev/null || { echo "SKIP: no private mount namespace (unshare -m needs root)"; exit 77; }
}
