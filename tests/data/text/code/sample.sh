#!/bin/sh
set -e
echo "building"
make -j4
