#!/usr/bin/env bash
# Checks that the repository's C++ files are laid out as .clang-format says:
# `clang-format --dry-run -Werror` over every .cpp and .h file of src, tests,
# bench and tools that git tracks (or, where git cannot list them, as in an
# exported tree, every such file found there). Lists the files that differ,
# each with its first findings; `make format` lays them out.
#
# usage: check_format.sh <clang-format> <source-dir>
set -euo pipefail

if (($# != 2)); then
    echo "usage: $0 <clang-format> <source-dir>" >&2
    exit 2
fi
clang_format=$1
cd "$2"
export LC_ALL=C
folders=(src tests bench tools)

# Without the file clang-format would lay everything out in its own default
# style; another major version lays some constructs out differently.
if [[ ! -f .clang-format ]]; then
    echo "FAIL format: $PWD/.clang-format does not exist"
    exit 1
fi
version=$("$clang_format" --version)
if [[ $version != *"clang-format version 14."* ]]; then
    echo "FAIL format: the layout is clang-format 14's; $clang_format is \"$version\""
    exit 1
fi

files=()
if git rev-parse --is-inside-work-tree >/dev/null 2>&1 &&
    [[ $(git rev-parse --show-toplevel) == "$(pwd -P)" ]]; then
    patterns=()
    for folder in "${folders[@]}"; do
        patterns+=("$folder/*.cpp" "$folder/*.h")
    done
    while IFS= read -r -d '' file; do
        # A tracked file deleted in the work tree is no longer there to check.
        [[ -f $file ]] && files+=("$file")
    done < <(git ls-files -z -- "${patterns[@]}")
    source="tracked by git"
else
    while IFS= read -r -d '' file; do
        files+=("$file")
    done < <(find "${folders[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
    source="found (git lists none here)"
fi
if ((${#files[@]} == 0)); then
    echo "FAIL format: no C++ files $source in ${folders[*]} below $PWD"
    exit 1
fi

differing=()
for file in "${files[@]}"; do
    if ! findings=$("$clang_format" --dry-run -Werror --ferror-limit=3 "$file" 2>&1); then
        differing+=("$file")
        echo "FAIL format: $file"
        sed 's/^/    /' <<<"$findings"
    fi
done

if ((${#differing[@]} > 0)); then
    echo "${#differing[@]} of ${#files[@]} C++ files differ from .clang-format's layout:"
    printf '  %s\n' "${differing[@]}"
    echo "lay them out with: (cd $PWD && $clang_format -i ${differing[*]})"
    exit 1
fi
echo "all ${#files[@]} C++ files $source are laid out as .clang-format says"
