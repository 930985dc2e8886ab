# The conventions of the project's Windows executables, written once:
#
#   vx_windows_image(TARGET NAME VERSION RESOURCE_SCRIPT)
#
# - the application manifest (cmake/Application.manifest.in) as the
#   resource RT_MANIFEST 1, naming the executable NAME at VERSION
#   (major.minor.build.revision), through a "manifest.rc" that the
#   target's resource script includes;
# - the subsystem and operating-system versions of the image header set to
#   6.0 (Windows Vista and later), the oldest system that has every function
#   the program imports (the slim reader/writer locks among them), instead of
#   the linkers' defaults (5.2 with GNU ld).
#
# The manifest lists the systems the executables are made for: Windows Vista
# to Windows 11 and the servers of the same builds, 64-bit only.
set(VX_MANIFEST_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/Application.manifest.in)
set(VX_WINDOWS_VERSION 6.0)

function(vx_windows_image target name version script)
  set(VX_MANIFEST_NAME ${name})
  set(VX_MANIFEST_VERSION ${version})
  set(folder ${CMAKE_BINARY_DIR}/generated/manifests)
  configure_file(${VX_MANIFEST_TEMPLATE} ${folder}/${target}.manifest @ONLY)
  # The resource compiler reads the manifest by its path;
  # CREATEPROCESS_MANIFEST_RESOURCE_ID (1) of type RT_MANIFEST (24). The
  # executable's own resource script includes "manifest.rc" from the folder
  # of its target: GNU ld writes a resource section merged from two resource
  # objects with a raw size that is no multiple of the file alignment, and
  # the image check refuses such an image (the setup kit checks the remover's).
  file(WRITE ${folder}/${target}/manifest.rc.in "1 24 \"${folder}/${target}.manifest\"\n")
  configure_file(${folder}/${target}/manifest.rc.in ${folder}/${target}/manifest.rc COPYONLY)
  target_include_directories(${target} PRIVATE ${folder}/${target})
  set_property(SOURCE ${script} APPEND PROPERTY OBJECT_DEPENDS ${folder}/${target}.manifest)
  string(REPLACE "." ";" parts ${VX_WINDOWS_VERSION})
  list(GET parts 0 major)
  list(GET parts 1 minor)
  target_link_options(${target} PRIVATE
    -Wl,--major-subsystem-version,${major} -Wl,--minor-subsystem-version,${minor}
    -Wl,--major-os-version,${major} -Wl,--minor-os-version,${minor})
  set_property(TARGET ${target} PROPERTY VX_MANIFEST ${folder}/${target}.manifest)
endfunction()
