# How many refused addresses a page can hand over, and long ones through a
# D-Bus-activatable default handler (handover_test.py).
tandrel_e2e(handover_test.py handover_click_flood handover_timer_flood handover_long_address
    ARGUMENTS --bus-recorder "$<TARGET_FILE:handover_recorder>")
