#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# Every dependency has its reason in the README.
set -euo pipefail
packages=(g++ cmake make libgtest-dev libbenchmark-dev nlohmann-json3-dev gemmi-dev tao-pegtl-dev
  pybind11-dev python3-dev python3-numpy python3-pytest
  python3-setuptools python3-wheel python3-pip python3-venv python3-mypy
  jupyter-nbconvert python3-ipykernel python3-gemmi python3-biopython python3-mdanalysis
  g++-aarch64-linux-gnu qemu-user
  zlib1g-dev pymol
  python3-mdanalysis python3-mdtraj libgromacs-dev
  nodejs chromium
  parallel slurm-wlm munge
  dpkg-dev man-db
  tm-align theseus-examples)
# npm installs the HTML report's 3D viewer; some Node.js builds carry their own npm
# and conflict with Debian's package, which is wanted only where npm is missing.
command -v npm >/dev/null 2>&1 || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi
