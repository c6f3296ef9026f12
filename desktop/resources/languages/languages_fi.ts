<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fi_FI">
<context>
    <name>ChangePinDialog</name>
    <message>
        <source>Change PIN1</source>
        <translation>Vaihda PIN1</translation>
    </message>
    <message>
        <source>Old PIN:</source>
        <translation>Vanha PIN:</translation>
    </message>
    <message>
        <source>New PIN:</source>
        <translation>Uusi PIN:</translation>
    </message>
    <message>
        <source>Verify new PIN:</source>
        <translation>Vahvista uusi PIN:</translation>
    </message>
    <message>
        <source>New PIN2:</source>
        <translation>Uusi PIN2:</translation>
    </message>
    <message>
        <source>Verify new PIN2:</source>
        <translation>Vahvista uusi PIN2:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Peruuta</translation>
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
        <translation>Valitse yksi vaihtoehto!</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Yritä uudelleen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Peruuta</translation>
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
        <translation>Peruuta</translation>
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
        <translation>Syötä PIN1:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Peruuta</translation>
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
        <translation>Lue kortti</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Peruuta</translation>
    </message>
</context>
</TS>
