# Shared by the scripts in this folder (sourced, not run): announcing long stages with their time.
#
#   stage "building Release"     prints "== <script>: building Release" and starts its clock
#   stage_done                   prints "   done in N s" for the stage that is running
#   elapsed_since START          seconds since START (a `date +%s` value)

script_name="$(basename "${0:-script}" .sh)"
stage_name=""
stage_start=0

elapsed_since() {
    echo $(( $(date +%s) - $1 ))
}

stage_done() {
    if [ -n "$stage_name" ]; then
        echo "   $stage_name: done in $(elapsed_since "$stage_start") s"
        stage_name=""
    fi
}

stage() {
    stage_done
    stage_name="$1"
    stage_start=$(date +%s)
    echo "== $script_name: $1 ($(date +%H:%M:%S))"
}

# The product folder, as the plug-in finds it: $XDG_DATA_HOME (an absolute path only, as the
# plug-in reads it, else ~/.local/share) + "/Zelvane Audio/Virelune".
product_folder() {
    local data="${XDG_DATA_HOME:-}"
    case "$data" in
        /*) ;;
        *) data="$HOME/.local/share" ;;
    esac
    echo "$data/Zelvane Audio/Virelune"
}

# Where install.sh puts things (uninstall.sh removes the same).
vst3_bundle="$HOME/.vst3/Virelune.vst3"
lv2_bundle="$HOME/.lv2/Virelune.lv2"
app_folder="$HOME/.local/lib/virelune"
app_link="$HOME/.local/bin/virelune"
