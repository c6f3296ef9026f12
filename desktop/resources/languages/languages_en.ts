<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>AboutDialog</name>
    <message>
        <source>Velmora ID – About</source>
        <translation>Velmora ID – About</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Open ports:</source>
        <translation>Open ports:</translation>
    </message>
    <message>
        <source>Closed ports:</source>
        <translation>Closed ports:</translation>
    </message>
    <message>
        <source>SCS interface: running in port %1.</source>
        <translation>SCS interface: running in port %1.</translation>
    </message>
    <message>
        <source>SCS interface: cannot connect to port %1.</source>
        <translation>SCS interface: cannot connect to port %1.</translation>
    </message>
    <message>
        <source>Certificate expires: Error, can not load certificate!</source>
        <translation>Certificate expires: Error, can not load certificate!</translation>
    </message>
    <message>
        <source>Using built-in certificate.</source>
        <translation>Using built-in certificate.</translation>
    </message>
    <message>
        <source>Using certificate from LUMO.</source>
        <translation>Using certificate from LUMO.</translation>
    </message>
    <message>
        <source>Certificate expires: </source>
        <translation>Certificate expires: </translation>
    </message>
</context>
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
        <source>Card&apos;s PUK code is locked!</source>
        <translation>Card&apos;s PUK code is locked!</translation>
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
    <message>
        <source>Sign request from an unknown origin:</source>
        <translation>Sign request from an unknown origin:</translation>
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
    <name>DiagnosticsDialog</name>
    <message>
        <source>Velmora ID – Diagnostics</source>
        <translation>Velmora ID – Diagnostics</translation>
    </message>
    <message>
        <source>Diagnostics report</source>
        <translation>Diagnostics report</translation>
    </message>
    <message>
        <source>Hash algorithm for login and signature tests</source>
        <translation>Hash algorithm for login and signature tests</translation>
    </message>
    <message>
        <source>Test login</source>
        <translation>Test login</translation>
    </message>
    <message>
        <source>Test sign</source>
        <translation>Test sign</translation>
    </message>
    <message>
        <source>Show Velmora ID log</source>
        <translation>Show Velmora ID log</translation>
    </message>
    <message>
        <source>Open Velmora ID test site</source>
        <translation>Open Velmora ID test site</translation>
    </message>
    <message>
        <source>Running diagnostics...</source>
        <translation>Running diagnostics...</translation>
    </message>
    <message>
        <source>Login test executed successfully.</source>
        <translation>Login test executed successfully.</translation>
    </message>
    <message>
        <source>Login test failed.</source>
        <translation>Login test failed.</translation>
    </message>
    <message>
        <source>Signature test executed successfully.</source>
        <translation>Signature test executed successfully.</translation>
    </message>
    <message>
        <source>Signature test failed.</source>
        <translation>Signature test failed.</translation>
    </message>
</context>
<context>
    <name>DiagnosticsHelper</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Velmora ID update is available.</source>
        <translation>Velmora ID update is available.</translation>
    </message>
    <message>
        <source>Velmora ID updates have never been checked. Please check for updates by clicking update.</source>
        <translation>Velmora ID updates have never been checked. Please check for updates by clicking update.</translation>
    </message>
    <message>
        <source>Card </source>
        <translation>Card </translation>
    </message>
    <message>
        <source> certificate expired </source>
        <translation> certificate expired </translation>
    </message>
    <message>
        <source> certificate will expire </source>
        <translation> certificate will expire </translation>
    </message>
    <message>
        <source>No smart card readers found</source>
        <translation>No smart card readers found</translation>
    </message>
    <message>
        <source>No smart cards found</source>
        <translation>No smart cards found</translation>
    </message>
    <message>
        <source>Error in reading smart cards</source>
        <translation>Error in reading smart cards</translation>
    </message>
    <message>
        <source> dns resolve error</source>
        <translation> dns resolve error</translation>
    </message>
    <message>
        <source>Velmora ID certificate not found</source>
        <translation>Velmora ID certificate not found</translation>
    </message>
    <message>
        <source>Velmora ID certificate expired on </source>
        <translation>Velmora ID certificate expired on </translation>
    </message>
    <message>
        <source>Update this software.</source>
        <translation>Update this software.</translation>
    </message>
    <message>
        <source>Velmora ID certificate will expire on </source>
        <translation>Velmora ID certificate will expire on </translation>
    </message>
    <message>
        <source>Update this software soon.</source>
        <translation>Update this software soon.</translation>
    </message>
    <message>
        <source>Velmora ID has no default ports open. Use login from menu.</source>
        <translation>Velmora ID has no default ports open. Use login from menu.</translation>
    </message>
    <message>
        <source>Velmora ID has no ports open.</source>
        <translation>Velmora ID has no ports open.</translation>
    </message>
    <message>
        <source>Select certificate:</source>
        <translation>Select certificate:</translation>
    </message>
</context>
<context>
    <name>DocumentSigningDialog</name>
    <message>
        <source>Open File</source>
        <translation>Open File</translation>
    </message>
    <message>
        <source>All Files (*%1)</source>
        <translation>All Files (*%1)</translation>
    </message>
    <message>
        <source>Selected file: %1</source>
        <translation>Selected file: %1</translation>
    </message>
    <message>
        <source>Velmora ID - Sign document</source>
        <translation>Velmora ID - Sign document</translation>
    </message>
    <message>
        <source>Choose document type</source>
        <translation>Choose document type</translation>
    </message>
    <message>
        <source>Attach a document to be signed</source>
        <translation>Attach a document to be signed</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>Browse</translation>
    </message>
    <message>
        <source>Sign</source>
        <translation>Sign</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>ErrorReportDialog</name>
    <message>
        <source>Velmora ID – Error Report</source>
        <translation>Velmora ID – Error Report</translation>
    </message>
    <message>
        <source>NOTE! The Velmora ID error report is not a support request.
In case of problems, always contact your technical support first!</source>
        <translation>NOTE! The Velmora ID error report is not a support request.
In case of problems, always contact your technical support first!</translation>
    </message>
    <message>
        <source>PDF</source>
        <translation>PDF</translation>
    </message>
    <message>
        <source>Basic information</source>
        <translation>Basic information</translation>
    </message>
    <message>
        <source>First name*:</source>
        <translation>First name*:</translation>
    </message>
    <message>
        <source>Last name*:</source>
        <translation>Last name*:</translation>
    </message>
    <message>
        <source>Registration number*:</source>
        <translation>Registration number*:</translation>
    </message>
    <message>
        <source>Email:</source>
        <translation>Email:</translation>
    </message>
    <message>
        <source>Error description*:</source>
        <translation>Error description*:</translation>
    </message>
    <message>
        <source>Diagnostics info:</source>
        <translation>Diagnostics info:</translation>
    </message>
    <message>
        <source>Run card tests</source>
        <translation>Run card tests</translation>
    </message>
    <message>
        <source>Send error report</source>
        <translation>Send error report</translation>
    </message>
    <message>
        <source>Extended diagnostics info:</source>
        <translation>Extended diagnostics info:</translation>
    </message>
    <message>
        <source>Reading card...</source>
        <translation>Reading card...</translation>
    </message>
    <message>
        <source>Running diagnostics...</source>
        <translation>Running diagnostics...</translation>
    </message>
    <message>
        <source>This error report will be sent to %1:</source>
        <translation>This error report will be sent to %1:</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Failed to send error report: </source>
        <translation>Failed to send error report: </translation>
    </message>
    <message>
        <source>Error report was succesfully sent.</source>
        <translation>Error report was succesfully sent.</translation>
    </message>
    <message>
        <source>This is an error report from Velmora ID software. Its purpose is to help with solving Velmora ID related problems. Send this error report to your system administrator.</source>
        <translation>This is an error report from Velmora ID software. Its purpose is to help with solving Velmora ID related problems. Send this error report to your system administrator.</translation>
    </message>
    <message>
        <source>Velmora ID error report</source>
        <translation>Velmora ID error report</translation>
    </message>
    <message>
        <source>Test results</source>
        <translation>Test results</translation>
    </message>
    <message>
        <source>Error log</source>
        <translation>Error log</translation>
    </message>
</context>
<context>
    <name>HttpInterface</name>
    <message>
        <source>No readers found!
Please connect the reader and the card to your computer to continue login.</source>
        <translation>No readers found!
Please connect the reader and the card to your computer to continue login.</translation>
    </message>
    <message>
        <source>No cards found!
Please connect the card to the reader to continue login.</source>
        <translation>No cards found!
Please connect the card to the reader to continue login.</translation>
    </message>
    <message>
        <source>Server certificate expires on %1.</source>
        <translation>Server certificate expires on %1.</translation>
    </message>
    <message>
        <source>Login failed while reading the card.
Do you want to retry login?</source>
        <translation>Login failed while reading the card.
Do you want to retry login?</translation>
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
    <message>
        <source>No user&apos;s manual is included in this build of Velmora ID.</source>
        <translation>No user&apos;s manual is included in this build of Velmora ID.</translation>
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
    <message>
        <source>Error in creating signature</source>
        <translation>Error in creating signature</translation>
    </message>
    <message>
        <source>Error in reading %1</source>
        <translation>Error in reading %1</translation>
    </message>
    <message>
        <source>%1 is encrypted and cannot be signed</source>
        <translation>%1 is encrypted and cannot be signed</translation>
    </message>
    <message>
        <source>%1 is damaged and cannot be signed without repairing it</source>
        <translation>%1 is damaged and cannot be signed without repairing it</translation>
    </message>
    <message>
        <source>Unable to parse file name %1</source>
        <translation>Unable to parse file name %1</translation>
    </message>
    <message>
        <source>Unable to open %1</source>
        <translation>Unable to open %1</translation>
    </message>
    <message>
        <source>Error in writing to file %1</source>
        <translation>Error in writing to file %1</translation>
    </message>
    <message>
        <source>Error in fetching revocation information</source>
        <translation>Error in fetching revocation information</translation>
    </message>
    <message>
        <source>The signing certificate has been revoked. The document was not signed.</source>
        <translation>The signing certificate has been revoked. The document was not signed.</translation>
    </message>
    <message>
        <source>Unable to retrieve revocation information. Do you want to continue the signing process?</source>
        <translation>Unable to retrieve revocation information. Do you want to continue the signing process?</translation>
    </message>
    <message>
        <source>Error in fetching revocation information: user cancelled operation</source>
        <translation>Error in fetching revocation information: user cancelled operation</translation>
    </message>
    <message>
        <source>Error in writing to %1</source>
        <translation>Error in writing to %1</translation>
    </message>
    <message>
        <source>%1 did not return a timestamp token. Do you want to continue the signing process?</source>
        <translation>%1 did not return a timestamp token. Do you want to continue the signing process?</translation>
    </message>
    <message>
        <source>Error in creating signature: user cancelled operation</source>
        <translation>Error in creating signature: user cancelled operation</translation>
    </message>
    <message>
        <source>Error in finalizing signature</source>
        <translation>Error in finalizing signature</translation>
    </message>
    <message>
        <source>The signature does not fit the space reserved for it in %1</source>
        <translation>The signature does not fit the space reserved for it in %1</translation>
    </message>
    <message>
        <source>%1 signed succesfully!</source>
        <translation>%1 signed succesfully!</translation>
    </message>
    <message>
        <source>%1 is certified by a signature that allows no changes: it cannot be signed</source>
        <translation>%1 is certified by a signature that allows no changes: it cannot be signed</translation>
    </message>
    <message>
        <source>%1 has data before its PDF header and cannot be signed</source>
        <translation>%1 has data before its PDF header and cannot be signed</translation>
    </message>
    <message>
        <source>%1 is larger than %2 MB and cannot be signed</source>
        <translation>%1 is larger than %2 MB and cannot be signed</translation>
    </message>
</context>
<context>
    <name>ReadersAndCardsDialog</name>
    <message>
        <source>Velmora ID - Error</source>
        <translation>Velmora ID - Error</translation>
    </message>
    <message>
        <source>Private key</source>
        <translation>Private key</translation>
    </message>
    <message>
        <source>Velmora ID – Readers and cards</source>
        <translation>Velmora ID – Readers and cards</translation>
    </message>
    <message>
        <source>No readers found.</source>
        <translation>No readers found.</translation>
    </message>
    <message>
        <source>Card info</source>
        <translation>Card info</translation>
    </message>
    <message>
        <source>No card found in reader.</source>
        <translation>No card found in reader.</translation>
    </message>
    <message>
        <source>Name: </source>
        <translation>Name: </translation>
    </message>
    <message>
        <source>Register number: </source>
        <translation>Register number: </translation>
    </message>
    <message>
        <source>Label: </source>
        <translation>Label: </translation>
    </message>
    <message>
        <source>Manufacturer: </source>
        <translation>Manufacturer: </translation>
    </message>
    <message>
        <source>Serial number: </source>
        <translation>Serial number: </translation>
    </message>
    <message>
        <source>Valid until: </source>
        <translation>Valid until: </translation>
    </message>
    <message>
        <source>Certificate chain:</source>
        <translation>Certificate chain:</translation>
    </message>
    <message>
        <source>  User&apos;s certificates:</source>
        <translation>  User&apos;s certificates:</translation>
    </message>
    <message>
        <source>Authentication and encryption certificate</source>
        <translation>Authentication and encryption certificate</translation>
    </message>
    <message>
        <source>Signature certificate</source>
        <translation>Signature certificate</translation>
    </message>
    <message>
        <source>&amp;Open</source>
        <translation>&amp;Open</translation>
    </message>
    <message>
        <source>&amp;Save As...</source>
        <translation>&amp;Save As...</translation>
    </message>
    <message>
        <source>Save File</source>
        <translation>Save File</translation>
    </message>
    <message>
        <source>X.509 (*.der);;All Files (*)</source>
        <translation>X.509 (*.der);;All Files (*)</translation>
    </message>
    <message>
        <source>Failed to write certificate: &apos;%1&apos; into file: &apos;%2&apos;</source>
        <translation>Failed to write certificate: &apos;%1&apos; into file: &apos;%2&apos;</translation>
    </message>
    <message>
        <source>Failed to open certificate: &apos;%1</source>
        <translation>Failed to open certificate: &apos;%1</translation>
    </message>
</context>
<context>
    <name>SCSInterface</name>
    <message>
        <source>%1 digest:</source>
        <translation>%1 digest:</translation>
    </message>
    <message>
        <source>Data that is not text (%1 bytes)</source>
        <translation>Data that is not text (%1 bytes)</translation>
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
    <name>SendErrorReportDialog</name>
    <message>
        <source>Velmora ID – Send Error Report</source>
        <translation>Velmora ID – Send Error Report</translation>
    </message>
    <message>
        <source>Performing login test..........</source>
        <translation>Performing login test..........</translation>
    </message>
    <message>
        <source>Performing sign test..........</source>
        <translation>Performing sign test..........</translation>
    </message>
    <message>
        <source>Sending error report..........</source>
        <translation>Sending error report..........</translation>
    </message>
    <message>
        <source>Save PDF</source>
        <translation>Save PDF</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Please give id for custom launch command.</source>
        <translation>Please give id for custom launch command.</translation>
    </message>
    <message>
        <source>Please give title for custom launch command.</source>
        <translation>Please give title for custom launch command.</translation>
    </message>
    <message>
        <source>Please give URL for custom launch command.</source>
        <translation>Please give URL for custom launch command.</translation>
    </message>
    <message>
        <source>Please give an https address for the update server.</source>
        <translation>Please give an https address for the update server.</translation>
    </message>
    <message>
        <source>Access denied! </source>
        <translation>Access denied! </translation>
    </message>
    <message>
        <source> Velmora ID needs administrator rights to register this protocol.</source>
        <translation> Velmora ID needs administrator rights to register this protocol.</translation>
    </message>
    <message>
        <source>Something went wrong while registering this protocol.</source>
        <translation>Something went wrong while registering this protocol.</translation>
    </message>
    <message>
        <source>Protocol lumosmartcardpost:// is registered successfully!</source>
        <translation>Protocol lumosmartcardpost:// is registered successfully!</translation>
    </message>
    <message>
        <source>Protocol lumosmartcard:// is registered successfully!</source>
        <translation>Protocol lumosmartcard:// is registered successfully!</translation>
    </message>
    <message>
        <source>Firefox configured succesfully for SCS. Restart required.</source>
        <translation>Firefox configured succesfully for SCS. Restart required.</translation>
    </message>
    <message>
        <source>Firefox configured succesfully for SCS.</source>
        <translation>Firefox configured succesfully for SCS.</translation>
    </message>
    <message>
        <source>Firefox configuration requires password.</source>
        <translation>Firefox configuration requires password.</translation>
    </message>
    <message>
        <source>Firefox configuration failed.</source>
        <translation>Firefox configuration failed.</translation>
    </message>
    <message>
        <source>Error log cleared successfully</source>
        <translation>Error log cleared successfully</translation>
    </message>
    <message>
        <source>Unable to clear error log</source>
        <translation>Unable to clear error log</translation>
    </message>
    <message>
        <source>Velmora ID – Settings</source>
        <translation>Velmora ID – Settings</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>Notify when updates are available.</source>
        <translation>Notify when updates are available.</translation>
    </message>
    <message>
        <source>Notify when only partial connection to browser is available.</source>
        <translation>Notify when only partial connection to browser is available.</translation>
    </message>
    <message>
        <source>Show &quot;Login to LUMO&quot; in popup menu.</source>
        <translation>Show &quot;Login to LUMO&quot; in popup menu.</translation>
    </message>
    <message>
        <source>Start Velmora ID on boot.</source>
        <translation>Start Velmora ID on boot.</translation>
    </message>
    <message>
        <source>Allow logging.</source>
        <translation>Allow logging.</translation>
    </message>
    <message>
        <source>Turn on debug logging.</source>
        <translation>Turn on debug logging.</translation>
    </message>
    <message>
        <source>seconds to wait for reader and card to be inserted.</source>
        <translation>seconds to wait for reader and card to be inserted.</translation>
    </message>
    <message>
        <source>automatic login retries (0–5).</source>
        <translation>automatic login retries (0–5).</translation>
    </message>
    <message>
        <source>Register lumosmartcard:// protocol</source>
        <translation>Register lumosmartcard:// protocol</translation>
    </message>
    <message>
        <source>Register lumosmartcardpost:// protocol</source>
        <translation>Register lumosmartcardpost:// protocol</translation>
    </message>
    <message>
        <source>Clear error log</source>
        <translation>Clear error log</translation>
    </message>
    <message>
        <source>Update server address:</source>
        <translation>Update server address:</translation>
    </message>
    <message>
        <source>Timestamp server address:</source>
        <translation>Timestamp server address:</translation>
    </message>
    <message>
        <source>Custom login command:</source>
        <translation>Custom login command:</translation>
    </message>
    <message>
        <source>Custom launch commands</source>
        <translation>Custom launch commands</translation>
    </message>
    <message>
        <source>Id</source>
        <translation>Id</translation>
    </message>
    <message>
        <source>Title</source>
        <translation>Title</translation>
    </message>
    <message>
        <source>Command</source>
        <translation>Command</translation>
    </message>
    <message>
        <source>URL</source>
        <translation>URL</translation>
    </message>
    <message>
        <source>Add row</source>
        <translation>Add row</translation>
    </message>
    <message>
        <source>Set SCS server certificate as trusted in Firefox</source>
        <translation>Set SCS server certificate as trusted in Firefox</translation>
    </message>
    <message>
        <source>Open SCS server certificate download page</source>
        <translation>Open SCS server certificate download page</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>A custom launch command cannot contain the character &quot;%1&quot;.</source>
        <translation>A custom launch command cannot contain the character &quot;%1&quot;.</translation>
    </message>
</context>
<context>
    <name>SoftwareUpdater</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Unable to check updates.</source>
        <translation>Unable to check updates.</translation>
    </message>
    <message>
        <source>Velmora ID – Update</source>
        <translation>Velmora ID – Update</translation>
    </message>
    <message>
        <source>Update to version %1?</source>
        <translation>Update to version %1?</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>No</source>
        <translation>No</translation>
    </message>
    <message>
        <source>No updates available.</source>
        <translation>No updates available.</translation>
    </message>
    <message>
        <source>Update not found in server.</source>
        <translation>Update not found in server.</translation>
    </message>
    <message>
        <source>Update download failed.</source>
        <translation>Update download failed.</translation>
    </message>
    <message>
        <source>Downloading Velmora ID update.</source>
        <translation>Downloading Velmora ID update.</translation>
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
