# Installs the package hingefit (its Python files and the compiled module) into the
# folder the interpreter imports from for the install prefix, or into
# HINGEFIT_PYTHON_SITE_DIR when the build names one. Run by cmake --install,
# which sets CMAKE_INSTALL_PREFIX (to --prefix when given) and the HINGEFIT_PYTHON_*
# variables before this script.
if(HINGEFIT_PYTHON_SITE_DIR)
  set(folder "${HINGEFIT_PYTHON_SITE_DIR}")
  if(NOT IS_ABSOLUTE "${folder}")
    set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
  endif()
else()
  execute_process(COMMAND "${HINGEFIT_PYTHON_EXECUTABLE}" "${CMAKE_CURRENT_LIST_DIR}/site_folder.py"
                          "${CMAKE_INSTALL_PREFIX}"
    OUTPUT_VARIABLE folder OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR NOT folder)
    message(FATAL_ERROR "${HINGEFIT_PYTHON_EXECUTABLE} cannot tell where packages of the prefix "
                        "${CMAKE_INSTALL_PREFIX} go: set HINGEFIT_PYTHON_SITE_DIR")
  endif()
endif()
# file(INSTALL) puts DESTDIR in front and records the files in the install manifest.
file(INSTALL DESTINATION "${folder}/hingefit" TYPE FILE FILES ${HINGEFIT_PYTHON_FILES})
file(INSTALL DESTINATION "${folder}/hingefit" TYPE MODULE FILES "${HINGEFIT_PYTHON_MODULE}")
