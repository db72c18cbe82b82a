# The Debian package: `cpack -G DEB` in a build folder (or `cmake --build . --target
# package`) makes hingefit_<version>_<arch>.deb with both commands, their man pages,
# the library with its headers and CMake package, the bash completion and, in a
# build with the Python module, the module for Debian's interpreter. Everything is
# installed under /usr, where Debian's python3 finds dist-packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hingefit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "exact hinge analysis of two protein conformations (RMSD, RMSDh(k), rigid regions, domains)")
set(CPACK_PACKAGE_DESCRIPTION
    "hingefit compares two conformations of a protein: the RMSD after optimal superposition and, for every number of hinges k, the exact best RMSD when the chain may bend at k hinges, with the rigid regions, the domains they form and how each domain moves. hingefit-tools pairs residues of files as downloaded (PDB or mmCIF, gzip), writes JSON, PyMOL and ChimeraX scripts, plots and an HTML report, and runs many pairs at once.")
set(CPACK_PACKAGE_CONTACT "hingefit maintainers <maintainers@users.noreply.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# hingefit_0.1.0_amd64.deb: Debian's own naming.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the commands and the module link (libc, libstdc++, zlib)
# come from dpkg-shlibdeps; the Python side is declared by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# python/ names the interpreter the module was built for (HINGEFIT_PYTHON_DEB_DEPENDS).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${HINGEFIT_PYTHON_DEB_DEPENDS}")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pymol")
include(CPack)
