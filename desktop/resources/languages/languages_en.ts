<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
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
    <name>QObject</name>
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
