"""serio8's window as the tests and tools expect it: its title and the ids of
its controls. A copy of its own on purpose, not read from app/: a test that
took these from the program would follow the program into a mistake."""

TITLE = "Seriell I/O Steuerung 8-Bit"
ERROR_TITLE = "Fehlermeldung"  # the box a failed port change brings
OK_BUTTON = 1  # IDOK: the error box's only button

# The check boxes of each bit, D0 first: both rows carry D7 at the left.
OUTPUT_BOX = [8 - bit for bit in range(8)]  # 1..8, 1 is D7
INPUT_BOX = [27 - bit for bit in range(8)]  # 20..27, 20 is D7
PORT_LIST = 38
SET_COM_PORT = 39  # the button
# Where Tab goes, in order (the input boxes and the labels take no focus).
TAB_ORDER = sorted(OUTPUT_BOX) + [PORT_LIST, SET_COM_PORT]
