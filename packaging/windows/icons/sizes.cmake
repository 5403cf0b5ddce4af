# The sizes of the Windows icon file: what Explorer, the taskbar, the title bar
# and the Start menu ask for at 100-200% scaling; Windows scales from 256 for
# the rest. Each has its PNG beside this file, made by qel-icon-png.
set(QEL_WINDOWS_ICON_SIZES 16 24 32 48 64 256)
