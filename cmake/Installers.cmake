# The Windows installers, built beside the program (part of the default
# build, so `make windows` makes them):
#   tandrel-<version>-setup.exe  per-user NSIS installer (makensis, nsis),
#                                into %LOCALAPPDATA%\Programs\<APP_NAME>;
#   tandrel-<version>.msi        per-machine Windows Installer package for
#                                deployment (wixl), into Program Files.
# Both install the one program file, a Start-menu shortcut with the
# AppUserModelID, and an uninstall entry with the name, version, maker and
# icon. wixl has no shortcut properties and no file versions, so msibuild
# (msitools) adds the MsiShortcutProperty table and the program file's
# version to its package afterwards. When the build signs
# (cmake/Signing.cmake), the uninstaller, setup.exe and the MSI are signed.
include_guard(GLOBAL)
include(MissingRuntime)

# Finds <program> into <variable>, or stops naming its Debian package.
function(_tandrel_installer_tool variable program package)
    find_program(${variable} ${program})
    if(NOT ${variable})
        message(FATAL_ERROR "No ${program} for the Windows installers (Debian package ${package})")
    endif()
endfunction()
_tandrel_installer_tool(TANDREL_MAKENSIS makensis nsis)
_tandrel_installer_tool(TANDREL_WIXL wixl wixl)
_tandrel_installer_tool(TANDREL_MSIBUILD msibuild msitools)

# The shortcut's AppUserModelID: the identifier, which has the form Windows
# asks for (dot-separated, no spaces) but may be longer than its 128
# characters.
set(APP_USER_MODEL_ID "${APP_IDENTIFIER}")
string(LENGTH "${APP_USER_MODEL_ID}" length)
if(length GREATER 128)
    message(FATAL_ERROR "Invalid brand value APP_IDENTIFIER=\"${APP_IDENTIFIER}\": it is the "
        "AppUserModelID of the Windows shortcut, which has at most 128 characters, not ${length}")
endif()
# "$" starts a variable in NSIS strings (where the version resource's keep
# an escaping "$$" as it is) and a variable in wixl's preprocessor.
foreach(name IN ITEMS APP_NAME APP_MAKER)
    string(FIND "${${name}}" "$" position)
    if(position GREATER_EQUAL 0)
        message(FATAL_ERROR "Invalid brand value ${name}=\"${${name}}\": the character $ at "
            "offset ${position} cannot be written into the Windows installers")
    endif()
endforeach()

set(installer_icon "${PROJECT_SOURCE_DIR}/icons/tandrel/icon.ico")
set(packaging_dir "${PROJECT_SOURCE_DIR}/packaging/windows")

# The MSI's codes are name-based UUIDs of the identifier, so that every
# brand has its own and a build is reproducible: the upgrade code and the
# component's code stay for all versions, the product code is one per
# version (a newer version replaces an older one as a major upgrade).
set(uuid_namespace "20d74478-e3c7-438c-b963-23e7733db607")
string(UUID TANDREL_MSI_UPGRADE_CODE NAMESPACE "${uuid_namespace}"
    NAME "${APP_IDENTIFIER} upgrade" TYPE SHA1 UPPER)
string(UUID program_component NAMESPACE "${uuid_namespace}"
    NAME "${APP_IDENTIFIER} program" TYPE SHA1 UPPER)

# The product code of <version> into <variable>.
function(tandrel_msi_product_code variable version)
    string(UUID code NAMESPACE "${uuid_namespace}"
        NAME "${APP_IDENTIFIER} product ${version}" TYPE SHA1 UPPER)
    set(${variable} "${code}" PARENT_SCOPE)
endfunction()

# Both installers of the program <target> as <version> (its version
# resource must say the same), into <setup_exe> and <msi>, each signed when
# the build signs; the custom target <name> builds them.
function(tandrel_add_installers name target version setup_exe msi)
    set(work_dir "${CMAKE_BINARY_DIR}/installers/${version}")
    file(MAKE_DIRECTORY "${work_dir}")

    # The NSIS installer; the uninstaller it writes is signed as makensis
    # makes it, the installer once it is made.
    set(nsis_defines)
    foreach(define IN ITEMS APP_NAME APP_MAKER APP_IDENTIFIER APP_USER_MODEL_ID)
        list(APPEND nsis_defines "-D${define}=${${define}}")
    endforeach()
    tandrel_sign_command(sign_setup "${setup_exe}" "${APP_NAME} Setup")
    tandrel_sign_command(sign_uninstaller "%1" "${APP_NAME} Uninstall")
    if(sign_uninstaller)
        list(JOIN sign_uninstaller "\" \"" joined)
        list(APPEND nsis_defines "-DSIGN_UNINSTALLER=\"${joined}\"")
    endif()
    set(sign_setup_command)
    if(sign_setup)
        set(sign_setup_command COMMAND ${sign_setup})
    endif()
    add_custom_command(OUTPUT "${setup_exe}"
        COMMAND "${TANDREL_MAKENSIS}" -V2 -WX -NOCD -INPUTCHARSET UTF8
            ${nsis_defines}
            "-DAPP_VERSION=${version}"
            "-DAPP_VERSION_QUAD=${version}.0"
            "-DPROGRAM=$<TARGET_FILE:${target}>"
            "-DPROGRAM_FILE=$<TARGET_FILE_NAME:${target}>"
            "-DICON=${installer_icon}"
            "-DOUTFILE=${setup_exe}"
            "-DMISSING_RUNTIME_TEXT=${TANDREL_MISSING_RUNTIME_PLAIN}"
            "-DDOWNLOAD_PAGE=${TANDREL_WEBVIEW2_DOWNLOAD_PAGE}"
            "${packaging_dir}/installer.nsi"
        ${sign_setup_command}
        DEPENDS ${target} "${packaging_dir}/installer.nsi" "${installer_icon}"
        WORKING_DIRECTORY "${work_dir}"
        COMMENT "Building the NSIS installer ${setup_exe}"
        VERBATIM)

    # wixl takes source files by relative paths only.
    tandrel_msi_product_code(product_code "${version}")
    file(RELATIVE_PATH icon_relative "${work_dir}" "${installer_icon}")
    set(msi_unfinished "${work_dir}/wixl.msi")
    set(shortcut_property "${work_dir}/MsiShortcutProperty.idt")
    file(WRITE "${shortcut_property}"
        "MsiShortcutProperty\tShortcut_\tPropertyKey\tPropVariantValue\n"
        "s72\ts72\ts0\ts0\n"
        "MsiShortcutProperty\tMsiShortcutProperty\n"
        "AppUserModelId\tStartMenuShortcut\tSystem.AppUserModel.ID\t${APP_USER_MODEL_ID}\n")
    tandrel_sign_command(sign_msi "${msi_unfinished}" "${APP_NAME}")
    set(sign_msi_command)
    if(sign_msi)
        set(sign_msi_command COMMAND ${sign_msi})
    endif()
    add_custom_command(OUTPUT "${msi}"
        COMMAND "${CMAKE_COMMAND}" -E rm -f "${msi_unfinished}"
        COMMAND "${TANDREL_WIXL}" --arch x64 --output "${msi_unfinished}"
            -D "AppName=${APP_NAME}"
            -D "AppMaker=${APP_MAKER}"
            -D "AppVersion=${version}"
            -D "ProductCode=${product_code}"
            -D "UpgradeCode=${TANDREL_MSI_UPGRADE_CODE}"
            -D "ProgramComponent=${program_component}"
            -D "Program=$<PATH:RELATIVE_PATH,$<TARGET_FILE:${target}>,${work_dir}>"
            -D "ProgramFile=$<TARGET_FILE_NAME:${target}>"
            -D "Icon=${icon_relative}"
            "${packaging_dir}/installer.wxs"
        COMMAND "${TANDREL_MSIBUILD}" "${msi_unfinished}" -i "${shortcut_property}"
        # wixl leaves the program file's version empty; Windows Installer
        # compares it with the installed file's to decide whether to replace it.
        COMMAND "${TANDREL_MSIBUILD}" "${msi_unfinished}"
            -q "UPDATE `File` SET `Version` = '${version}.0' WHERE `File` = 'ProgramFile'"
        ${sign_msi_command}
        COMMAND "${CMAKE_COMMAND}" -E rename "${msi_unfinished}" "${msi}"
        DEPENDS ${target} "${packaging_dir}/installer.wxs" "${installer_icon}" "${shortcut_property}"
        WORKING_DIRECTORY "${work_dir}"
        COMMENT "Building the Windows Installer package ${msi}"
        VERBATIM)
    add_custom_target(${name} ALL DEPENDS "${setup_exe}" "${msi}")
endfunction()

get_target_property(program_dir tandrel RUNTIME_OUTPUT_DIRECTORY)
set(TANDREL_SETUP_EXE "${program_dir}/tandrel-${APP_VERSION}-setup.exe")
set(TANDREL_MSI "${program_dir}/tandrel-${APP_VERSION}.msi")
tandrel_msi_product_code(TANDREL_MSI_PRODUCT_CODE "${APP_VERSION}")
tandrel_add_installers(installers tandrel "${APP_VERSION}" "${TANDREL_SETUP_EXE}" "${TANDREL_MSI}")
