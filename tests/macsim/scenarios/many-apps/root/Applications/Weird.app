A bundle-named file, not a folder.
