# The tests that start threads, of the program's or their own: through
# QThread, Qt's thread pool or QtConcurrent (the storage, download, live and
# settings writer threads, the control messages, the secret store, lists let
# go elsewhere) or std::thread (the event-loop watcher, the file remover, the
# end watchdog, a test's own). scripts/tsan.sh --all names any test that
# starts one through Qt and is missing here. Tests that start the real
# program as a process of its own are not here: the program's threads run in
# process in the main window tests. Nor are test_core_settingsfile and
# test_core_sharedgroup: they run a child as another user, who cannot load
# the preloaded shim or read the suppressions from a tree closed to others
# (as a CI clone is); scripts/tsan.sh --all runs them.
set(KX_THREAD_TESTS
    test_app_closeduringwork test_app_darkpalette test_app_mainwindow test_app_passwordaddress
    test_app_qtmessagelog test_app_saving test_app_screensize_small test_app_settingstrust test_app_styleparse
    test_app_userinput test_bluetooth_row test_bluetooth_screen test_browser_atbounds test_browser_buttons
    test_browser_colliding_names test_browser_deleteatbound
    test_browser_deletefreeze test_browser_deleterefused test_browser_deleteunderway test_browser_favoritediskfull test_browser_imageview
    test_browser_panel test_browser_singleimage test_browser_thumblist test_browser_thumbview
    test_core_errorinfo test_core_eventloopprobe test_core_favorites test_core_fileope test_core_filenameagreement
    test_core_fileremover test_core_keychain test_core_latesettingswrite test_core_leftovers test_core_log
    test_core_logfreeze test_core_logfull test_core_logstall test_core_manualresetevent test_core_secretstore
    test_core_settings test_core_settingsfreeze
    test_core_stalledsettingsdisk test_core_stalledstore test_core_threadowner test_device_controllink
    test_device_datagramsource test_device_forgedaheadlog test_device_rebuildimage test_device_resumeafterstop test_device_secondsender
    test_device_tcpthread test_device_udpreceiver test_imaging_download test_imaging_late_thumbnails
    test_imaging_local_access test_imaging_saved_files test_imaging_unit_access test_imaging_view
    test_live_controls test_live_hidden test_live_loginawaitspassword test_live_loginemptypassword
    test_live_loginpasswordunread test_live_loginslowstore test_live_mainwidget test_live_messages
    test_live_panemoments test_live_picture test_live_picturesfreeze test_live_porttaken
    test_live_screenstates test_live_senderwarning
    test_live_session
    test_live_sliderstale test_live_unittextinlog test_settings_connectsetting test_settings_connecttest
    test_settings_connecttestconsent test_settings_foldertree test_settings_informationloop
    test_settings_mainwindow test_settings_menu test_settings_storedpath test_settings_unansweredfolders
    test_settings_viewfolder test_sim_scrambledlogin test_sim_unit test_testsupport_frozendisk
    test_ui_basewidget test_ui_eula test_ui_infoerrmsg test_ui_messagedialog test_ui_movemainwidget
    test_ui_popupmessage test_ui_render
)
