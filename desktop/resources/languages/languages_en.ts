<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>CardAPDU</name>
    <message>
        <source> Length should be between %1 and %2.</source>
        <translation> Length should be between %1 and %2.</translation>
    </message>
    <message>
        <source>Activate card</source>
        <translation>Activate card</translation>
    </message>
    <message>
        <source>Activation PIN (PUK):</source>
        <translation>Activation PIN (PUK):</translation>
    </message>
    <message>
        <source>Attempts remaining: </source>
        <translation>Attempts remaining: </translation>
    </message>
    <message>
        <source>Cannot activate card!</source>
        <translation>Cannot activate card!</translation>
    </message>
    <message>
        <source>Cannot find cards!</source>
        <translation>Cannot find cards!</translation>
    </message>
    <message>
        <source>Cannot select card!</source>
        <translation>Cannot select card!</translation>
    </message>
    <message>
        <source>Cannot select certificate from card!</source>
        <translation>Cannot select certificate from card!</translation>
    </message>
    <message>
        <source>Cannot set new PIN code!</source>
        <translation>Cannot set new PIN code!</translation>
    </message>
    <message>
        <source>Cannot unlock card!</source>
        <translation>Cannot unlock card!</translation>
    </message>
    <message>
        <source>Card activated.</source>
        <translation>Card activated.</translation>
    </message>
    <message>
        <source>Card expires on %1.</source>
        <translation>Card expires on %1.</translation>
    </message>
    <message>
        <source>Card's PUK code is locked!</source>
        <translation>Card's PUK code is locked!</translation>
    </message>
    <message>
        <source>Change PIN1</source>
        <translation>Change PIN1</translation>
    </message>
    <message>
        <source>Change PIN2</source>
        <translation>Change PIN2</translation>
    </message>
    <message>
        <source>Enter PIN1:</source>
        <translation>Enter PIN1:</translation>
    </message>
    <message>
        <source>Enter PIN2:</source>
        <translation>Enter PIN2:</translation>
    </message>
    <message>
        <source>Enter password:</source>
        <translation>Enter password:</translation>
    </message>
    <message>
        <source>Found %1 unactivated card. Proceed to activate?</source>
        <translation>Found %1 unactivated card. Proceed to activate?</translation>
    </message>
    <message>
        <source>Found %1 unactivated cards. Proceed to activate?</source>
        <translation>Found %1 unactivated cards. Proceed to activate?</translation>
    </message>
    <message>
        <source>Insert PUK code!</source>
        <translation>Insert PUK code!</translation>
    </message>
    <message>
        <source>Insert activation PIN (PUK)!</source>
        <translation>Insert activation PIN (PUK)!</translation>
    </message>
    <message>
        <source>Insert new PIN code!</source>
        <translation>Insert new PIN code!</translation>
    </message>
    <message>
        <source>Insert new PIN1 code!</source>
        <translation>Insert new PIN1 code!</translation>
    </message>
    <message>
        <source>Insert new PIN2 code!</source>
        <translation>Insert new PIN2 code!</translation>
    </message>
    <message>
        <source>Insert old PIN code!</source>
        <translation>Insert old PIN code!</translation>
    </message>
    <message>
        <source>Invalid length for PUK code!</source>
        <translation>Invalid length for PUK code!</translation>
    </message>
    <message>
        <source>Invalid length for new PIN code! Length should be between %1 and %2.</source>
        <translation>Invalid length for new PIN code! Length should be between %1 and %2.</translation>
    </message>
    <message>
        <source>Invalid length for new PIN code!</source>
        <translation>Invalid length for new PIN code!</translation>
    </message>
    <message>
        <source>Invalid length for new PIN%1 code! Length should be between %2 and %3.</source>
        <translation>Invalid length for new PIN%1 code! Length should be between %2 and %3.</translation>
    </message>
    <message>
        <source>Invalid length for new PIN1 code! Length should be between %1 and %2.</source>
        <translation>Invalid length for new PIN1 code! Length should be between %1 and %2.</translation>
    </message>
    <message>
        <source>Invalid length for new PIN2 code! Length should be between %1 and %2.</source>
        <translation>Invalid length for new PIN2 code! Length should be between %1 and %2.</translation>
    </message>
    <message>
        <source>Invalid length for old PIN code! Length should be between %1 and %2.</source>
        <translation>Invalid length for old PIN code! Length should be between %1 and %2.</translation>
    </message>
    <message>
        <source>New PIN (length %1–%2):</source>
        <translation>New PIN (length %1–%2):</translation>
    </message>
    <message>
        <source>New PIN and its verification are different!</source>
        <translation>New PIN and its verification are different!</translation>
    </message>
    <message>
        <source>New PIN1 (length %1–%2):</source>
        <translation>New PIN1 (length %1–%2):</translation>
    </message>
    <message>
        <source>New PIN1 and its verification are different!</source>
        <translation>New PIN1 and its verification are different!</translation>
    </message>
    <message>
        <source>New PIN1:</source>
        <translation>New PIN1:</translation>
    </message>
    <message>
        <source>New PIN2 (length %1–%2):</source>
        <translation>New PIN2 (length %1–%2):</translation>
    </message>
    <message>
        <source>New PIN2 and its verification are different!</source>
        <translation>New PIN2 and its verification are different!</translation>
    </message>
    <message>
        <source>New PIN2:</source>
        <translation>New PIN2:</translation>
    </message>
    <message>
        <source>Old PIN:</source>
        <translation>Old PIN:</translation>
    </message>
    <message>
        <source>PIN code is locked!</source>
        <translation>PIN code is locked!</translation>
    </message>
    <message>
        <source>PIN code is locked!
Open it with PUK from the context menu.</source>
        <translation>PIN code is locked!
Open it with PUK from the context menu.</translation>
    </message>
    <message>
        <source>PIN1 changed.</source>
        <translation>PIN1 changed.</translation>
    </message>
    <message>
        <source>PIN1 unlocked.</source>
        <translation>PIN1 unlocked.</translation>
    </message>
    <message>
        <source>PIN2 changed.</source>
        <translation>PIN2 changed.</translation>
    </message>
    <message>
        <source>PIN2 unlocked.</source>
        <translation>PIN2 unlocked.</translation>
    </message>
    <message>
        <source>PUK:</source>
        <translation>PUK:</translation>
    </message>
    <message>
        <source>Please insert NFC card to reader</source>
        <translation>Please insert NFC card to reader</translation>
    </message>
    <message>
        <source>Select card reader:</source>
        <translation>Select card reader:</translation>
    </message>
    <message>
        <source>Select certificate:</source>
        <translation>Select certificate:</translation>
    </message>
    <message>
        <source>Sign request from %1:</source>
        <translation>Sign request from %1:</translation>
    </message>
    <message>
        <source>Signature request is not acceptable</source>
        <translation>Signature request is not acceptable</translation>
    </message>
    <message>
        <source>Signing following documents:</source>
        <translation>Signing following documents:</translation>
    </message>
    <message>
        <source>Unlock PIN1</source>
        <translation>Unlock PIN1</translation>
    </message>
    <message>
        <source>Unlock PIN2</source>
        <translation>Unlock PIN2</translation>
    </message>
    <message>
        <source>Verify new PIN1:</source>
        <translation>Verify new PIN1:</translation>
    </message>
    <message>
        <source>Verify new PIN2:</source>
        <translation>Verify new PIN2:</translation>
    </message>
    <message>
        <source>Wrong PIN code length!</source>
        <translation>Wrong PIN code length!</translation>
    </message>
    <message>
        <source>Wrong PIN code!</source>
        <translation>Wrong PIN code!</translation>
    </message>
    <message>
        <source>Wrong PUK code!</source>
        <translation>Wrong PUK code!</translation>
    </message>
    <message>
        <source>authentication and encryption certificate</source>
        <translation>authentication and encryption certificate</translation>
    </message>
    <message>
        <source>signing certificate</source>
        <translation>signing certificate</translation>
    </message>
</context>
<context>
    <name>ChangePinDialog</name>
    <message>
        <source>Change PIN1</source>
        <translation>Change PIN1</translation>
    </message>
    <message>
        <source>Old PIN:</source>
        <translation>Old PIN:</translation>
    </message>
    <message>
        <source>New PIN:</source>
        <translation>New PIN:</translation>
    </message>
    <message>
        <source>Verify new PIN:</source>
        <translation>Verify new PIN:</translation>
    </message>
    <message>
        <source>New PIN2:</source>
        <translation>New PIN2:</translation>
    </message>
    <message>
        <source>Verify new PIN2:</source>
        <translation>Verify new PIN2:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>:/images/Halsi_logo_fi.png</source>
        <translation>:/images/Halsi_logo_fi.png</translation>
    </message>
</context>
<context>
    <name>LumoSmartCard</name>
    <message>
        <source>Velmora ID</source>
        <translation>Velmora ID</translation>
    </message>
    <message>
        <source>Login to LUMO</source>
        <translation>Login to LUMO</translation>
    </message>
    <message>
        <source>Show User&apos;s Manual</source>
        <translation>Show User&apos;s Manual</translation>
    </message>
    <message>
        <source>About</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>Error report</source>
        <translation>Error report</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>Retry connection</source>
        <translation>Retry connection</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Diagnostics</source>
        <translation>Diagnostics</translation>
    </message>
    <message>
        <source>Readers and cards</source>
        <translation>Readers and cards</translation>
    </message>
    <message>
        <source>Sign document</source>
        <translation>Sign document</translation>
    </message>
    <message>
        <source>Activate card</source>
        <translation>Activate card</translation>
    </message>
    <message>
        <source>Change PIN1</source>
        <translation>Change PIN1</translation>
    </message>
    <message>
        <source>Change PIN2</source>
        <translation>Change PIN2</translation>
    </message>
    <message>
        <source>Unlock PIN1 with PUK</source>
        <translation>Unlock PIN1 with PUK</translation>
    </message>
    <message>
        <source>Unlock PIN2 with PUK</source>
        <translation>Unlock PIN2 with PUK</translation>
    </message>
    <message>
        <source>Velmora ID – Partial connection</source>
        <translation>Velmora ID – Partial connection</translation>
    </message>
    <message>
        <source>Velmora ID – Error in connection</source>
        <translation>Velmora ID – Error in connection</translation>
    </message>
    <message>
        <source>Velmora ID – Update available</source>
        <translation>Velmora ID – Update available</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>Partial connection to browser. Click retry connection to try again.</source>
        <translation>Partial connection to browser. Click retry connection to try again.</translation>
    </message>
    <message>
        <source>No connection to browser. Click retry connection to try again.</source>
        <translation>No connection to browser. Click retry connection to try again.</translation>
    </message>
    <message>
        <source>Starting SCS Server in port %1 failed!</source>
        <translation>Starting SCS Server in port %1 failed!</translation>
    </message>
    <message>
        <source>Starting SCS CA Server in port %1 failed!</source>
        <translation>Starting SCS CA Server in port %1 failed!</translation>
    </message>
    <message>
        <source>Terminate session</source>
        <translation>Terminate session</translation>
    </message>
    <message>
        <source>Session has been terminated.</source>
        <translation>Session has been terminated.</translation>
    </message>
    <message>
        <source>NFC session terminates after %1 seconds. Bring card back to NFC reader.</source>
        <translation>NFC session terminates after %1 seconds. Bring card back to NFC reader.</translation>
    </message>
    <message>
        <source>Enter PIN1:</source>
        <translation>Enter PIN1:</translation>
    </message>
    <message>
        <source>PIN1 was incorrect. %1 tries left.</source>
        <translation>PIN1 was incorrect. %1 tries left.</translation>
    </message>
    <message>
        <source>PIN1 was locked after too many tries. Unlock PIN1 using PUK code.</source>
        <translation>PIN1 was locked after too many tries. Unlock PIN1 using PUK code.</translation>
    </message>
    <message>
        <source>Nfc connection failed</source>
        <translation>Nfc connection failed</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Invalid command line parameters.</source>
        <translation>Invalid command line parameters.</translation>
    </message>
    <message>
        <source>Cannot get port from other instance.</source>
        <translation>Cannot get port from other instance.</translation>
    </message>
    <message>
        <source>Could not detect any system tray on this system.</source>
        <translation>Could not detect any system tray on this system.</translation>
    </message>
    <message>
        <source>Velmora ID</source>
        <translation>Velmora ID</translation>
    </message>
    <message>
        <source>Please select one option!</source>
        <translation>Please select one option!</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>SelectCertDialog</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>TimeoutDialog</name>
    <message>
        <source>Velmora ID</source>
        <translation>Velmora ID</translation>
    </message>
</context>
<context>
    <name>TimeoutInputDialog</name>
    <message>
        <source>Insert PIN1:</source>
        <translation>Insert PIN1:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>:/images/Halsi_logo_fi.png</source>
        <translation>:/images/Halsi_logo_fi.png</translation>
    </message>
</context>
<context>
    <name>TimeoutNotifyDialog</name>
    <message>
        <source>Read card</source>
        <translation>Read card</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
</TS>
