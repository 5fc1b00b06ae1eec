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
