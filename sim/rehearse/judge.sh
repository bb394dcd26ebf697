# shellcheck shell=bash
# Sourced inside an appliance by the crash matrix (matrix.sh) and the rehearsal of a package
# (unit.sh): the one copy of the checks of what an update left on the unit.
#
# JUDGE_PACKAGE is the unpacked package the update ran from (its boot files are the new
# release's), JUDGE_OLD_BOOT the installed release's boot files as save_old_boot kept them.
JUDGE_PACKAGE=${JUDGE_PACKAGE:-/volume1/upd@te}
JUDGE_OLD_BOOT=${JUDGE_OLD_BOOT:-/tmp/old-boot}
JUDGE_LOOK=/tmp/look

# The boot files whose release tells old from new.
JUDGE_RELEASE_FILES=(zImage rd.gz grub_cksum.vexo)

# The checks start many short programs in a run that is itself measured: what the shell can do
# itself it does, and the rest is done in as few runs of programs as it can.

# Keeps the installed release's boot files for the checks below; "save_old_boot mounted" leaves
# the partition mounted at $JUDGE_LOOK, for a look at it while it is (boot_check $JUDGE_LOOK).
# shellcheck disable=SC2120  # the crash matrix calls it without
save_old_boot() {
    if [ ! -d "$JUDGE_LOOK" ] || [ ! -d "$JUDGE_OLD_BOOT" ]; then
        mkdir -p "$JUDGE_LOOK" "$JUDGE_OLD_BOOT"
    fi
    mount -o ro /dev/vexoboot2 "$JUDGE_LOOK" || return 1
    if ! cp -a "$JUDGE_LOOK/." "$JUDGE_OLD_BOOT/"; then
        umount "$JUDGE_LOOK"
        return 1
    fi
    [ "${1:-}" = mounted ] || umount "$JUDGE_LOOK"
}

# The source of the mount on top at the folder $1 (a path without blanks or backslashes, which
# the mount table writes escaped) into MOUNT_SOURCE; fails when nothing is mounted there.
mount_source() {
    local line point rest found=1 lines=()
    MOUNT_SOURCE=""
    # read whole: a read loop reads a file of the kernel's a byte at a time
    mapfile -t lines </proc/self/mountinfo
    printf -v line '%s\n' "${lines[@]}"
    case $line in *" $1 "*) ;; *) return 1 ;; esac
    for line in "${lines[@]}"; do
        case $line in *" $1 "*) ;; *) continue ;; esac
        read -r _ _ _ _ point rest <<<"$line"
        [ "$point" = "$1" ] || continue
        rest=${rest#* - }
        rest=${rest#* }
        MOUNT_SOURCE=${rest%% *}
        found=0
    done
    return $found
}

# The SHA-256 sums of those of the files given that can be read, from one run of sha256sum, into
# JUDGE_SUMS (path -> sum).
declare -gA JUDGE_SUMS=()
file_sums() {
    local sum path
    JUDGE_SUMS=()
    while read -r sum path; do
        JUDGE_SUMS[$path]=$sum
    done < <(sha256sum -- "$@" 2>/dev/null)
}

# Whether the files $1 and $2 were both read by file_sums and hold the same bytes.
same_file() {
    [ -n "${JUDGE_SUMS[$1]:-}" ] && [ "${JUDGE_SUMS[$1]}" = "${JUDGE_SUMS[$2]:-}" ]
}

# The entries of the manifest DIR/checksum.vexo ("-o 3" sum and size first) whose file does not
# match, one name a line; "checksum.vexo" alone when there is no manifest.
manifest_mismatches() {
    local dir=$1 sum size name rest got
    if [ ! -f "$dir/checksum.vexo" ]; then
        echo checksum.vexo
        return
    fi
    local entries=() paths=() e s z p
    while read -r sum size name rest; do
        case $sum in '#'* | '') continue ;; esac
        entries+=("$sum $size $name")
        paths+=("$dir/$name")
    done <"$dir/checksum.vexo"
    [ ${#paths[@]} = 0 ] && return
    # one run of cksum for them all: "SUM SIZE PATH" for each file it could read
    local -A got=()
    while read -r s z p; do
        got[$p]="$s $z"
    done < <(/usr/bin/cksum -o 3 "${paths[@]}" 2>/dev/null)
    for e in "${entries[@]}"; do
        read -r sum size name <<<"$e"
        [ "${got[$dir/$name]:-}" = "$sum $size" ] || echo "$name"
    done
}

# Looks at boot partition 2 (or at the folder $1, where it is mounted) and sets:
#   BOOT_STATE    "ok" when every entry of its manifest matches its file, "BAD" otherwise, or
#                 "" when the partition cannot be looked at
#   BOOT_BAD      the names whose entry does not match (space-separated)
#   BOOT_NEW, BOOT_OLD   how many of the release files are the package's, the installed ones
#   BOOT_FILES    "NAME:new", "NAME:old" or "NAME:other" for each release file
# shellcheck disable=SC2120  # the rehearsal's unit.sh gives the folder
boot_check() {
    local look=${1:-} mounted=0 f paths=()
    BOOT_STATE="" BOOT_BAD="" BOOT_NEW=0 BOOT_OLD=0 BOOT_FILES=""
    if [ -z "$look" ]; then
        look=$JUDGE_LOOK
        [ -d "$JUDGE_LOOK" ] || mkdir -p "$JUDGE_LOOK"
        # a partition left mounted read-write cannot be mounted again read-only: look at it there
        if mount_source /tmp/bootmnt && [ "$MOUNT_SOURCE" = /dev/vexoboot2 ]; then
            look=/tmp/bootmnt
        elif mount -o ro /dev/vexoboot2 "$JUDGE_LOOK" 2>/dev/null; then
            mounted=1
        else
            return
        fi
    fi
    BOOT_BAD=$(manifest_mismatches "$look")
    BOOT_BAD=${BOOT_BAD//$'\n'/ }
    if [ -z "$BOOT_BAD" ]; then BOOT_STATE=ok; else BOOT_STATE=BAD; fi
    for f in "${JUDGE_RELEASE_FILES[@]}"; do
        paths+=("$look/$f" "$JUDGE_PACKAGE/$f" "$JUDGE_OLD_BOOT/$f")
    done
    file_sums "${paths[@]}"
    for f in "${JUDGE_RELEASE_FILES[@]}"; do
        if same_file "$look/$f" "$JUDGE_PACKAGE/$f"; then
            BOOT_NEW=$((BOOT_NEW + 1))
            BOOT_FILES="$BOOT_FILES $f:new"
        elif same_file "$look/$f" "$JUDGE_OLD_BOOT/$f"; then
            BOOT_OLD=$((BOOT_OLD + 1))
            BOOT_FILES="$BOOT_FILES $f:old"
        else
            BOOT_FILES="$BOOT_FILES $f:other"
        fi
    done
    BOOT_FILES=${BOOT_FILES# }
    [ $mounted = 1 ] && umount "$JUDGE_LOOK"
}

# Prints "ok/new", "ok/old", "MIXED/..." or "BAD" for boot partition 2.
judge_boot() {
    boot_check
    local n=${#JUDGE_RELEASE_FILES[@]}
    if [ -z "$BOOT_STATE" ]; then
        echo BAD
    elif [ "$BOOT_NEW" = "$n" ]; then
        echo "$BOOT_STATE/new"
    elif [ "$BOOT_OLD" = "$n" ]; then
        echo "$BOOT_STATE/old"
    else
        echo "MIXED/$BOOT_NEW-new-$BOOT_OLD-old"
    fi
}

# Prints what is left behind ("staged", "backup", "bootmnt", "lock(V)", "counter", or "-" for
# nothing, see tests/crash_matrix.sh); $1 is the last exit status.
leftovers() {
    local rc=$1 left="" f
    if [ "$rc" -ne 0 ]; then
        for f in VexoUpgrade.tar VexoUpgrade.tar.gz VexoUpgradePackages; do
            [ -e "/volume1/$f" ] && { left="$left staged"; break; }
        done
    fi
    [ "$rc" -eq 0 ] && [ -e "/volume1/vexob@ckup" ] && left="$left backup"
    mount_source /tmp/bootmnt && left="$left bootmnt"
    # the install lock's set: key 0x09335808, in decimal in the kernel's table
    local semid=""
    local key id rest
    local lines=() line
    mapfile -t lines </proc/sysvipc/sem
    for line in "${lines[@]}"; do
        read -r key id rest <<<"$line"
        [ "$key" = $((0x09335808)) ] && semid=$id
    done
    if [ -n "$semid" ]; then
        local val="" num v
        while read -r num v rest; do
            [ "$num" = 0 ] && [ -n "$v" ] && { val=$v; break; }
        done < <(ipcs -s -i "$semid")
        [ "$val" = "1" ] || left="$left lock($val)"
    fi
    local flag=""
    read -r flag </proc/sys/kernel/vexo_install_flag 2>/dev/null
    [ "$flag" = 1 ] && left="$left counter"
    left=${left# }
    echo "${left:--}"
}

# The staged names on the volume with their inodes and contents: the same files, not copies.
staging_ids() {
    local f
    for f in VexoUpgrade.tar VexoUpgrade.tar.gz VexoUpgradePackages VexoUpgradeIndexdb.txz \
        checksum.vexo; do
        [ -e "/volume1/$f" ] || continue
        if [ -d "/volume1/$f" ]; then
            echo "$f $(stat -c %i "/volume1/$f")" \
                "$(find "/volume1/$f" -mindepth 1 -maxdepth 1 -printf '%f ' | sort)"
        else
            echo "$f $(stat -c %i "/volume1/$f") $(md5sum <"/volume1/$f")"
        fi
    done
}

# Whether the staging is whole: a root archive whose line in the volume's manifest matches it.
staging_whole() {
    local sum size name rest got
    [ -f /volume1/checksum.vexo ] || return 1
    read -r sum size name rest </volume1/checksum.vexo || return 1
    [ -f "/volume1/$name" ] || return 1
    got=$(/usr/bin/cksum -o 3 "/volume1/$name" 2>/dev/null)
    read -r got rest <<<"$got"
    [ "$got ${rest%% *}" = "$sum $size" ]
}

# Programs of a killed run still at work: live processes (zombies aside) that run in the
# package or name the boot partition's mount point or the volume, other than the sandbox's own
# scripts. Waits a moment for them to go; prints their ids, or fails when there are none.
leftover_procs() {
    local p stat cmd cwd found args
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        found=""
        for p in /proc/[0-9]*; do
            [ "${p#/proc/}" = $$ ] && continue
            [ "${p#/proc/}" = "$BASHPID" ] && continue
            read -r stat <"$p/stat" 2>/dev/null || continue
            stat=${stat##*) }
            [ "${stat%% *}" = Z ] && continue
            args=()
            mapfile -d '' args <"$p/cmdline" 2>/dev/null
            cmd="${args[*]}"
            cwd=""
            case $cmd in *crash_matrix.sh* | */rehearse/*.sh* | */tmp/bootmnt* | */volume1*) ;;
                *) cwd=$(readlink "$p/cwd" 2>/dev/null) ;;
            esac
            case "$cmd|$cwd" in
                *crash_matrix.sh* | */rehearse/*.sh*) ;;
                */tmp/bootmnt* | */volume1*) found="$found ${p#/proc/}" ;;
            esac
        done
        [ -z "$found" ] && return 1
        sleep 0.3
    done
    echo "$found"
}
