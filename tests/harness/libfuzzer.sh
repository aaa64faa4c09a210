# Builds a libFuzzer target with clang++ (AddressSanitizer and UBSan) when one of its sources is
# newer than the binary, then runs it for a bounded time on a copy of its seeds. Any crash,
# leak, sanitizer report or time-out fails; without clang++ the run is skipped (under CI=true it
# fails: tests/harness/missing-prerequisite.sh).
# With seconds set to --build-only it builds and runs nothing (the build of `make test` builds the
# fuzzers beside the program, so that the test run only fuzzes); without clang++ that build does
# nothing and the test itself reports the missing compiler.
# Sourced by a fuzzer's run_fuzz.sh after it has set:
#   name, work, seconds, here (its folder with corpus/ and keys.dict), src (the source tree),
#   sources (the .cpp files), watched (headers that also make a rebuild), pkgs (pkg-config modules).

cxx=""
for candidate in clang++ clang++-14; do
  if command -v "$candidate" >/dev/null 2>&1; then cxx=$candidate; break; fi
done
if [[ -z $cxx ]]; then
  [[ $seconds == --build-only ]] && exit 0
  exec "$(dirname "${BASH_SOURCE[0]}")/missing-prerequisite.sh" clang++ \
    "the libFuzzer target $name (apt-get install clang libclang-rt-14-dev)"
fi

mkdir -p "$work/corpus" "$work/artifacts"
binary="$work/$name"
rebuild=1
if [[ -x $binary ]]; then
  rebuild=0
  for f in "${sources[@]}" "${watched[@]}"; do
    [[ $f -nt $binary ]] && rebuild=1
  done
fi
if (( rebuild )); then
  echo "building $binary with $cxx"
  pkg_cflags=()
  pkg_libs=()
  if ((${#pkgs[@]})); then
    read -r -a pkg_cflags <<<"$(pkg-config --cflags "${pkgs[@]}")"
    read -r -a pkg_libs <<<"$(pkg-config --libs "${pkgs[@]}")"
  fi
  flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
         -fno-sanitize-recover=undefined -I "$src/src" "${pkg_cflags[@]}")
  # One compiler per source, side by side: sanitized sources take long to compile one by one.
  objects=()
  pids=()
  for f in "${sources[@]}"; do
    object="$work/$(basename "${f%.cpp}").o"
    objects+=("$object")
    "$cxx" "${flags[@]}" -c "$f" -o "$object" & pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  "$cxx" -fsanitize=fuzzer,address,undefined "${objects[@]}" "${pkg_libs[@]}" -lfmt -lpthread -o "$binary.new"
  mv "$binary.new" "$binary"
fi

[[ $seconds == --build-only ]] && exit 0

# The seeds are copied so that the source tree is never written to.
cp -n "$here"/corpus/* "$work/corpus/" 2>/dev/null || true
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$binary" "$work/corpus" \
  -dict="$here/keys.dict" \
  -max_total_time="$seconds" \
  -timeout=10 \
  -rss_limit_mb=2048 \
  -max_len=4096 \
  -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/"
echo "$name: no findings in ${seconds}s"
