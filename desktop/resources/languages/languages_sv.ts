<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sv_SE">
<context>
    <name>ChangePinDialog</name>
    <message>
        <source>Change PIN1</source>
        <translation>Byt PIN1</translation>
    </message>
    <message>
        <source>Old PIN:</source>
        <translation>Gammal PIN:</translation>
    </message>
    <message>
        <source>New PIN:</source>
        <translation>Ny PIN:</translation>
    </message>
    <message>
        <source>Verify new PIN:</source>
        <translation>Bekräfta ny PIN:</translation>
    </message>
    <message>
        <source>New PIN2:</source>
        <translation>Ny PIN2:</translation>
    </message>
    <message>
        <source>Verify new PIN2:</source>
        <translation>Bekräfta ny PIN2:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Avbryt</translation>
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
        <translation>Välj ett alternativ!</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Försök igen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Avbryt</translation>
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
        <translation>Avbryt</translation>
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
        <translation>Ange PIN1:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Avbryt</translation>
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
        <translation>Läs kort</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Avbryt</translation>
    </message>
</context>
</TS>
