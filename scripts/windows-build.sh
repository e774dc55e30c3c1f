# The Windows cross builds, shared by scripts/run-windows-tests and scripts/package-windows
# (sourced, not run). Each architecture (win64, win32) builds with MinGW-w64 in <builds>/<arch>,
# corvane.dll and the test page host in its bin/; the type library comes from corvane-idl, a
# host tool, which is built natively first. The caller sets root (the source tree).

declare -A windows_mingw=([win64]=x86_64-w64-mingw32 [win32]=i686-w64-mingw32)
declare -A windows_toolchain=([win64]=mingw-w64-x86_64.cmake [win32]=mingw-w64-i686.cmake)

# windows_build_native NATIVE: corvane-idl in the native tree NATIVE; a tree that is already
# configured (CI passes make test's) is only brought up to date. Prints the cmake argument that
# hands it to the cross builds.
windows_build_native() {
  local native=$1
  [[ -f $root/tools/idl/CMakeLists.txt ]] || return 0
  if [[ ! -f $native/CMakeCache.txt ]]; then
    cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_BENCH=OFF >/dev/null
  fi
  cmake --build "$native" -j8 --target corvane-idl >/dev/null
  echo "-DCORVANE_IDL=$native/tools/idl/corvane-idl"
}

# windows_build BUILDS NATIVE_ARG ARCH...: the cross builds, side by side and sharing 8 jobs,
# each logged to <builds>/<arch>/build.log. On a failure prints the log's tail and returns 1;
# the warnings of successful builds go to standard error. The builds' process ids are in
# windows_build_pids while they run (for the caller's clean-up).
windows_build_pids=()
windows_build() {
  local builds=$1 native_arg=$2 a i
  shift 2
  local archs=("$@")
  local -n pids=windows_build_pids
  pids=()
  local jobs=$(( 8 / ${#archs[@]} ))
  for a in "${archs[@]}"; do
    mkdir -p "$builds/$a"
    ( cmake -S "$root" -B "$builds/$a" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/${windows_toolchain[$a]}" \
        -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_BENCH=OFF ${native_arg:+"$native_arg"} &&
      cmake --build "$builds/$a" -j"$jobs" ) >"$builds/$a/build.log" 2>&1 &
    pids+=($!)
  done
  local failed=0
  for i in "${!archs[@]}"; do
    if ! wait "${pids[i]}"; then
      tail -n 40 "$builds/${archs[i]}/build.log" >&2
      echo "the ${archs[i]} build failed (${builds#"$root"/}/${archs[i]}/build.log)" >&2
      failed=1
      continue
    fi
    grep -E "warning:" "$builds/${archs[i]}/build.log" >&2 || true
  done
  pids=()
  return $failed
}
