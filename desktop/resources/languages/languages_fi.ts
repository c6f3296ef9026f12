<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fi_FI">
<context>
    <name>CardAPDU</name>
    <message>
        <source> Length should be between %1 and %2.</source>
        <translation> Pituuden tulee olla %1–%2.</translation>
    </message>
    <message>
        <source>Activate card</source>
        <translation>Aktivoi kortti</translation>
    </message>
    <message>
        <source>Activation PIN (PUK):</source>
        <translation>Aktivointi-PIN (PUK):</translation>
    </message>
    <message>
        <source>Attempts remaining: </source>
        <translation>Yrityksiä jäljellä: </translation>
    </message>
    <message>
        <source>Cannot activate card!</source>
        <translation>Korttia ei voi aktivoida!</translation>
    </message>
    <message>
        <source>Cannot find cards!</source>
        <translation>Kortteja ei löydy!</translation>
    </message>
    <message>
        <source>Cannot select card!</source>
        <translation>Korttia ei voi valita!</translation>
    </message>
    <message>
        <source>Cannot select certificate from card!</source>
        <translation>Varmennetta ei voi valita kortilta!</translation>
    </message>
    <message>
        <source>Cannot set new PIN code!</source>
        <translation>Uutta PIN-koodia ei voi asettaa!</translation>
    </message>
    <message>
        <source>Cannot unlock card!</source>
        <translation>Kortin lukitusta ei voi avata!</translation>
    </message>
    <message>
        <source>Card activated.</source>
        <translation>Kortti on aktivoitu.</translation>
    </message>
    <message>
        <source>Card expires on %1.</source>
        <translation>Kortti vanhenee %1.</translation>
    </message>
    <message>
        <source>Card's PUK code is locked!</source>
        <translation>Kortin PUK-koodi on lukittu!</translation>
    </message>
    <message>
        <source>Change PIN1</source>
        <translation>Vaihda PIN1</translation>
    </message>
    <message>
        <source>Change PIN2</source>
        <translation>Vaihda PIN2</translation>
    </message>
    <message>
        <source>Enter PIN1:</source>
        <translation>Syötä PIN1:</translation>
    </message>
    <message>
        <source>Enter PIN2:</source>
        <translation>Syötä PIN2:</translation>
    </message>
    <message>
        <source>Enter password:</source>
        <translation>Syötä salasana:</translation>
    </message>
    <message>
        <source>Found %1 unactivated card. Proceed to activate?</source>
        <translation>Löytyi %1 aktivoimaton kortti. Aktivoidaanko?</translation>
    </message>
    <message>
        <source>Found %1 unactivated cards. Proceed to activate?</source>
        <translation>Löytyi %1 aktivoimatonta korttia. Aktivoidaanko?</translation>
    </message>
    <message>
        <source>Insert PUK code!</source>
        <translation>Syötä PUK-koodi!</translation>
    </message>
    <message>
        <source>Insert activation PIN (PUK)!</source>
        <translation>Syötä aktivointi-PIN (PUK)!</translation>
    </message>
    <message>
        <source>Insert new PIN code!</source>
        <translation>Syötä uusi PIN-koodi!</translation>
    </message>
    <message>
        <source>Insert new PIN1 code!</source>
        <translation>Syötä uusi PIN1-koodi!</translation>
    </message>
    <message>
        <source>Insert new PIN2 code!</source>
        <translation>Syötä uusi PIN2-koodi!</translation>
    </message>
    <message>
        <source>Insert old PIN code!</source>
        <translation>Syötä vanha PIN-koodi!</translation>
    </message>
    <message>
        <source>Invalid length for PUK code!</source>
        <translation>PUK-koodin pituus on virheellinen!</translation>
    </message>
    <message>
        <source>Invalid length for new PIN code! Length should be between %1 and %2.</source>
        <translation>Uuden PIN-koodin pituus on virheellinen! Pituuden tulee olla %1–%2.</translation>
    </message>
    <message>
        <source>Invalid length for new PIN code!</source>
        <translation>Uuden PIN-koodin pituus on virheellinen!</translation>
    </message>
    <message>
        <source>Invalid length for new PIN%1 code! Length should be between %2 and %3.</source>
        <translation>Uuden PIN%1-koodin pituus on virheellinen! Pituuden tulee olla %2–%3.</translation>
    </message>
    <message>
        <source>Invalid length for new PIN1 code! Length should be between %1 and %2.</source>
        <translation>Uuden PIN1-koodin pituus on virheellinen! Pituuden tulee olla %1–%2.</translation>
    </message>
    <message>
        <source>Invalid length for new PIN2 code! Length should be between %1 and %2.</source>
        <translation>Uuden PIN2-koodin pituus on virheellinen! Pituuden tulee olla %1–%2.</translation>
    </message>
    <message>
        <source>Invalid length for old PIN code! Length should be between %1 and %2.</source>
        <translation>Vanhan PIN-koodin pituus on virheellinen! Pituuden tulee olla %1–%2.</translation>
    </message>
    <message>
        <source>New PIN (length %1–%2):</source>
        <translation>Uusi PIN (pituus %1–%2):</translation>
    </message>
    <message>
        <source>New PIN and its verification are different!</source>
        <translation>Uusi PIN ja sen vahvistus eroavat!</translation>
    </message>
    <message>
        <source>New PIN1 (length %1–%2):</source>
        <translation>Uusi PIN1 (pituus %1–%2):</translation>
    </message>
    <message>
        <source>New PIN1 and its verification are different!</source>
        <translation>Uusi PIN1 ja sen vahvistus eroavat!</translation>
    </message>
    <message>
        <source>New PIN1:</source>
        <translation>Uusi PIN1:</translation>
    </message>
    <message>
        <source>New PIN2 (length %1–%2):</source>
        <translation>Uusi PIN2 (pituus %1–%2):</translation>
    </message>
    <message>
        <source>New PIN2 and its verification are different!</source>
        <translation>Uusi PIN2 ja sen vahvistus eroavat!</translation>
    </message>
    <message>
        <source>New PIN2:</source>
        <translation>Uusi PIN2:</translation>
    </message>
    <message>
        <source>Old PIN:</source>
        <translation>Vanha PIN:</translation>
    </message>
    <message>
        <source>PIN code is locked!</source>
        <translation>PIN-koodi on lukittu!</translation>
    </message>
    <message>
        <source>PIN code is locked!
Open it with PUK from the context menu.</source>
        <translation>PIN-koodi on lukittu!
Avaa se PUK-koodilla valikosta.</translation>
    </message>
    <message>
        <source>PIN1 changed.</source>
        <translation>PIN1 on vaihdettu.</translation>
    </message>
    <message>
        <source>PIN1 unlocked.</source>
        <translation>PIN1:n lukitus on avattu.</translation>
    </message>
    <message>
        <source>PIN2 changed.</source>
        <translation>PIN2 on vaihdettu.</translation>
    </message>
    <message>
        <source>PIN2 unlocked.</source>
        <translation>PIN2:n lukitus on avattu.</translation>
    </message>
    <message>
        <source>PUK:</source>
        <translation>PUK:</translation>
    </message>
    <message>
        <source>Please insert NFC card to reader</source>
        <translation>Aseta NFC-kortti lukijaan</translation>
    </message>
    <message>
        <source>Select card reader:</source>
        <translation>Valitse kortinlukija:</translation>
    </message>
    <message>
        <source>Select certificate:</source>
        <translation>Valitse varmenne:</translation>
    </message>
    <message>
        <source>Sign request from %1:</source>
        <translation>Allekirjoituspyyntö osoitteesta %1:</translation>
    </message>
    <message>
        <source>Signature request is not acceptable</source>
        <translation>Allekirjoituspyyntöä ei voida hyväksyä</translation>
    </message>
    <message>
        <source>Signing following documents:</source>
        <translation>Allekirjoitetaan seuraavat asiakirjat:</translation>
    </message>
    <message>
        <source>Unlock PIN1</source>
        <translation>Avaa PIN1:n lukitus</translation>
    </message>
    <message>
        <source>Unlock PIN2</source>
        <translation>Avaa PIN2:n lukitus</translation>
    </message>
    <message>
        <source>Verify new PIN1:</source>
        <translation>Vahvista uusi PIN1:</translation>
    </message>
    <message>
        <source>Verify new PIN2:</source>
        <translation>Vahvista uusi PIN2:</translation>
    </message>
    <message>
        <source>Wrong PIN code length!</source>
        <translation>Väärän pituinen PIN-koodi!</translation>
    </message>
    <message>
        <source>Wrong PIN code!</source>
        <translation>Väärä PIN-koodi!</translation>
    </message>
    <message>
        <source>Wrong PUK code!</source>
        <translation>Väärä PUK-koodi!</translation>
    </message>
    <message>
        <source>authentication and encryption certificate</source>
        <translation>todentamis- ja salausvarmenne</translation>
    </message>
    <message>
        <source>signing certificate</source>
        <translation>allekirjoitusvarmenne</translation>
    </message>
</context>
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
    <name>LumoSmartCard</name>
    <message>
        <source>Velmora ID</source>
        <translation>Velmora ID</translation>
    </message>
    <message>
        <source>Login to LUMO</source>
        <translation>Kirjaudu LUMO-järjestelmään</translation>
    </message>
    <message>
        <source>Show User&apos;s Manual</source>
        <translation>Näytä käyttöohje</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Tietoa</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Sulje</translation>
    </message>
    <message>
        <source>Error report</source>
        <translation>Virheraportti</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Päivitä</translation>
    </message>
    <message>
        <source>Retry connection</source>
        <translation>Yhdistä uudelleen</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Asetukset</translation>
    </message>
    <message>
        <source>Diagnostics</source>
        <translation>Diagnostiikka</translation>
    </message>
    <message>
        <source>Readers and cards</source>
        <translation>Lukijat ja kortit</translation>
    </message>
    <message>
        <source>Sign document</source>
        <translation>Allekirjoita dokumentti</translation>
    </message>
    <message>
        <source>Activate card</source>
        <translation>Aktivoi kortti</translation>
    </message>
    <message>
        <source>Change PIN1</source>
        <translation>Vaihda PIN1</translation>
    </message>
    <message>
        <source>Change PIN2</source>
        <translation>Vaihda PIN2</translation>
    </message>
    <message>
        <source>Unlock PIN1 with PUK</source>
        <translation>Avaa PIN1:n lukitus PUK-koodilla</translation>
    </message>
    <message>
        <source>Unlock PIN2 with PUK</source>
        <translation>Avaa PIN2:n lukitus PUK-koodilla</translation>
    </message>
    <message>
        <source>Velmora ID – Partial connection</source>
        <translation>Velmora ID – Osittainen yhteys saatavilla</translation>
    </message>
    <message>
        <source>Velmora ID – Error in connection</source>
        <translation>Velmora ID – Virhe yhteydessä</translation>
    </message>
    <message>
        <source>Velmora ID – Update available</source>
        <translation>Velmora ID – Päivitys saatavilla</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Versio %1</translation>
    </message>
    <message>
        <source>Partial connection to browser. Click retry connection to try again.</source>
        <translation>Osittainen yhteys selaimeen. Valitse yhdistä uudelleen yrittääksesi yhteyden muodostusta uudelleen.</translation>
    </message>
    <message>
        <source>No connection to browser. Click retry connection to try again.</source>
        <translation>Ei yhteyttä selaimeen. Valitse yhdistä uudelleen yrittääksesi yhteydenmuodostusta uudelleen.</translation>
    </message>
    <message>
        <source>Starting SCS Server in port %1 failed!</source>
        <translation>SCS-palvelimen avaaminen porttiin %1 epäonnistui!</translation>
    </message>
    <message>
        <source>Starting SCS CA Server in port %1 failed!</source>
        <translation>SCS CA -palvelimen avaaminen porttiin %1 epäonnistui!</translation>
    </message>
    <message>
        <source>Terminate session</source>
        <translation>Katkaise sessio</translation>
    </message>
    <message>
        <source>Session has been terminated.</source>
        <translation>Sessio on katkaistu.</translation>
    </message>
    <message>
        <source>NFC session terminates after %1 seconds. Bring card back to NFC reader.</source>
        <translation>NFC-sessio sulkeutuu %1 sekunnin kuluttua. Tuo kortti takaisin NFC-lukijaan.</translation>
    </message>
    <message>
        <source>Enter PIN1:</source>
        <translation>Syötä PIN1:</translation>
    </message>
    <message>
        <source>PIN1 was incorrect. %1 tries left.</source>
        <translation>Väärä PIN1-koodi! %1 yritystä jäljellä.</translation>
    </message>
    <message>
        <source>PIN1 was locked after too many tries. Unlock PIN1 using PUK code.</source>
        <translation>PIN1-koodi lukittu liian monen yrityksen takia. Avaa PIN1-koodi PUK-koodilla.</translation>
    </message>
    <message>
        <source>Nfc connection failed</source>
        <translation>NFC-yhteyden muodostus epäonnistui</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Invalid command line parameters.</source>
        <translation>Virheelliset komentoriviparametrit.</translation>
    </message>
    <message>
        <source>Cannot get port from other instance.</source>
        <translation>TCP-porttia ei voitu hakea toiselta Velmora ID -instanssilta.</translation>
    </message>
    <message>
        <source>Could not detect any system tray on this system.</source>
        <translation>Tässä järjestelmässä ei havaittu tehtäväpalkkia.</translation>
    </message>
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
