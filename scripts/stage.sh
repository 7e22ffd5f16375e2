# Sourced by the build scripts: stage_package DIR puts the package beside the
# freshly built library in DIR/stage, its Python files as links to the
# sources (so edits need no rebuild).
stage_package() {
  local stage=$1/stage/norvalis f
  mkdir -p "$stage"
  # Links to package files that were removed or renamed since the last build
  # would still be imported (the plugin rows are found by listing the folder).
  find "$stage" -maxdepth 1 -xtype l -delete
  for f in python/norvalis/*; do ln -sfn "$PWD/$f" "$stage/$(basename "$f")"; done
  if compgen -G "$1/_lib*.so" >/dev/null; then cp -f "$1"/_lib*.so "$stage/"; fi
}
