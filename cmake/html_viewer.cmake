# The HTML report's 3D viewer (3Dmol.js, BSD-3-Clause) at the exact version that
# report/package-lock.json pins. npm ci installs it into the build tree when CMake
# configures; the build then turns the minified script and its licences into a C++
# source (cmake/embed_viewer.cmake), so the program writes self-contained pages
# without any file or network at run time.
#
# HINGEFIT_HTML: ON needs the viewer (configuring fails when npm cannot install it),
# AUTO (the default) builds hingefit-tools without --html and says so, OFF never
# asks npm. Sets HINGEFIT_VIEWER_SOURCE (the generated source) and
# HINGEFIT_HTML_ENABLED.
set(HINGEFIT_HTML AUTO CACHE STRING "HTML reports with the built-in 3D viewer: ON, OFF or AUTO")
set_property(CACHE HINGEFIT_HTML PROPERTY STRINGS ON OFF AUTO)

set(viewer_dir ${PROJECT_BINARY_DIR}/report)
set(viewer_root ${viewer_dir}/node_modules)
set(viewer_script ${viewer_root}/3dmol/build/3Dmol-min.js)
set(viewer_lock ${PROJECT_SOURCE_DIR}/report/package-lock.json)
set(HINGEFIT_HTML_ENABLED FALSE)
set(viewer_problem "")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/report/package.json ${viewer_lock})

if(HINGEFIT_HTML STREQUAL "OFF")
  set(viewer_problem "HINGEFIT_HTML is OFF")
else()
  find_program(HINGEFIT_NPM npm)
  if(NOT HINGEFIT_NPM)
    set(viewer_problem "npm was not found (Debian packages nodejs and npm, scripts/install-deps.sh)")
  else()
    file(MAKE_DIRECTORY ${viewer_dir})
    configure_file(${PROJECT_SOURCE_DIR}/report/package.json ${viewer_dir}/package.json COPYONLY)
    configure_file(${viewer_lock} ${viewer_dir}/package-lock.json COPYONLY)
    # npm ci runs again only when the lock changed: the stamp holds the hash of the
    # lock it installed.
    file(SHA256 ${viewer_lock} lock_hash)
    set(installed_hash "")
    if(EXISTS ${viewer_dir}/installed.stamp)
      file(READ ${viewer_dir}/installed.stamp installed_hash)
    endif()
    if(NOT installed_hash STREQUAL lock_hash OR NOT EXISTS ${viewer_script})
      message(STATUS "Installing the report viewer with npm ci (report/package-lock.json)")
      # No install scripts: the packages are files to copy, nothing to run.
      execute_process(COMMAND ${HINGEFIT_NPM} ci --no-audit --no-fund --ignore-scripts
        WORKING_DIRECTORY ${viewer_dir} RESULT_VARIABLE npm_status
        OUTPUT_VARIABLE npm_output ERROR_VARIABLE npm_output TIMEOUT 600)
      if(npm_status EQUAL 0 AND EXISTS ${viewer_script})
        file(WRITE ${viewer_dir}/installed.stamp ${lock_hash})
      else()
        file(REMOVE ${viewer_dir}/installed.stamp)
        # npm's first lines say what went wrong; its stack traces after them do not help here.
        string(STRIP "${npm_output}" npm_output)
        string(SUBSTRING "${npm_output}" 0 400 npm_output)
        set(viewer_problem "npm ci failed in ${viewer_dir} (${npm_status}):\n${npm_output}")
      endif()
    endif()
    if(viewer_problem STREQUAL "")
      set(HINGEFIT_HTML_ENABLED TRUE)
    endif()
  endif()
endif()

# The source without a viewer has a name of its own, so that turning the viewer on
# or off changes the list of sources rather than relying on a rebuild rule.
if(HINGEFIT_HTML_ENABLED)
  set(HINGEFIT_VIEWER_SOURCE ${PROJECT_BINARY_DIR}/generated/html_viewer.cpp)
else()
  set(HINGEFIT_VIEWER_SOURCE ${PROJECT_BINARY_DIR}/generated/html_viewer_none.cpp)
endif()

if(HINGEFIT_HTML_ENABLED)
  # The licences of 3Dmol.js and of every package its script bundles (all that npm
  # installed for it), with the banner its build keeps beside the script.
  file(GLOB viewer_licences ${viewer_root}/*/LICENSE*)
  list(SORT viewer_licences)
  list(APPEND viewer_licences ${viewer_script}.LICENSE.txt)
  file(READ ${viewer_root}/3dmol/package.json viewer_package)
  string(JSON viewer_version GET "${viewer_package}" version)
  message(STATUS "hingefit-tools --html: 3Dmol.js ${viewer_version}")
  add_custom_command(OUTPUT ${HINGEFIT_VIEWER_SOURCE}
    COMMAND ${CMAKE_COMMAND} -DVIEWER_SCRIPT=${viewer_script} -DVIEWER_ROOT=${viewer_root}
      -DVIEWER_VERSION=${viewer_version} "-DVIEWER_LICENCES=${viewer_licences}"
      -DOUTPUT=${HINGEFIT_VIEWER_SOURCE} -P ${PROJECT_SOURCE_DIR}/cmake/embed_viewer.cmake
    # npm may give installed files the times recorded in their package, older than
    # a source made from the version before; the stamp that each npm ci rewrites
    # tells a new install for certain.
    DEPENDS ${viewer_script} ${viewer_licences} ${viewer_dir}/installed.stamp
      ${PROJECT_SOURCE_DIR}/cmake/embed_viewer.cmake ${PROJECT_SOURCE_DIR}/cmake/hex_array.cmake
    COMMENT "Building the 3D viewer into hingefit-tools"
    VERBATIM)
else()
  if(HINGEFIT_HTML STREQUAL "ON")
    message(FATAL_ERROR "HINGEFIT_HTML is ON but the report viewer cannot be installed: ${viewer_problem}")
  elseif(HINGEFIT_HTML STREQUAL "AUTO")
    message(WARNING "hingefit-tools is built without --html: ${viewer_problem}")
  endif()
  add_custom_command(OUTPUT ${HINGEFIT_VIEWER_SOURCE}
    COMMAND ${CMAKE_COMMAND} -DVIEWER_SCRIPT= -DOUTPUT=${HINGEFIT_VIEWER_SOURCE}
      -P ${PROJECT_SOURCE_DIR}/cmake/embed_viewer.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/embed_viewer.cmake ${PROJECT_SOURCE_DIR}/cmake/hex_array.cmake
    VERBATIM)
endif()
