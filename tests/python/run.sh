#!/bin/sh
# Runs the interpreter of a virtual environment that the install fixture makes.
# usage: run.sh VENV ARGUMENT...
venv=$1
shift
exec "$venv/bin/python" "$@"
