# The Debian package, built by scripts/package with CPack's DEB generator
# from what the install rules lay out.

# Maintainer scripts, only where needed: the settings file (postinst,
# postrm), and the service unit's part when the unit is shipped.
set(TH_POSTINST_UNIT "")
set(TH_POSTRM_UNIT "")
if(th_unit)
  foreach(script postinst postrm)
    string(TOUPPER ${script} name)
    set(part ${CMAKE_CURRENT_LIST_DIR}/${script}-unit.in)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${part})
    file(READ ${part} TH_${name}_UNIT)
    string(CONFIGURE "${TH_${name}_UNIT}" TH_${name}_UNIT @ONLY)
  endforeach()
endif()

set(th_scripts postinst postrm)
if(th_unit)
  list(APPEND th_scripts prerm)
endif()
set(th_control_extra)
foreach(script IN LISTS th_scripts)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${script}.in ${CMAKE_CURRENT_BINARY_DIR}/debian/${script}
                 @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  list(APPEND th_control_extra ${CMAKE_CURRENT_BINARY_DIR}/debian/${script})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME twinharbor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ORBEX")
set(CPACK_PACKAGE_CONTACT "${TH_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monitor and maintain Duplex Guard RAID enclosures")
# One program a line, so that no line of the description grows too long.
set(th_contents "the desktop program twinharbor,")
if(TARGET twinharbord)
  string(APPEND th_contents "\nthe monitor service twinharbord with its systemd unit,")
endif()
if(TARGET twinharborctl)
  string(APPEND th_contents "\nthe command-line tool twinharborctl,")
endif()
# CPack puts the summary in front as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Twin Harbor Utility watches and maintains Duplex Guard RAID enclosures:
external two-disk boxes on a SCSI or USB host adapter that present one
logical drive. It polls every enclosure through the Linux SCSI generic
driver, logs disk failures, removals, bad sectors, over-heat, fan failures
and the progress of rebuilds, mails supervisors, and runs the maintenance
operations: configuration, RAID mode, mirror size, rebuild, compare,
surface scan and firmware update.
.
This package holds ${th_contents}
and the enclosure simulator twinharbor-sim, with which the utility can be
tried without an enclosure.
Members of group disk may run the program and save its preferences.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TH_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${th_control_extra})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
