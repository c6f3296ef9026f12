<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fi_FI">
<context>
    <name>AboutDialog</name>
    <message>
        <source>Velmora ID – About</source>
        <translation>Velmora ID – Tietoa</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Sulje</translation>
    </message>
    <message>
        <source>Open ports:</source>
        <translation>Avoimet portit:</translation>
    </message>
    <message>
        <source>Closed ports:</source>
        <translation>Suljetut portit:</translation>
    </message>
    <message>
        <source>SCS interface: running in port %1.</source>
        <translation>SCS-rajapinta: käynnissä portissa %1.</translation>
    </message>
    <message>
        <source>SCS interface: cannot connect to port %1.</source>
        <translation>SCS-rajapinta: porttiin %1 ei saada yhteyttä.</translation>
    </message>
    <message>
        <source>Certificate expires: Error, can not load certificate!</source>
        <translation>Varmenne vanhenee: Virhe, varmennetta ei voi ladata!</translation>
    </message>
    <message>
        <source>Using built-in certificate.</source>
        <translation>Käytössä on sisäänrakennettu varmenne.</translation>
    </message>
    <message>
        <source>Using certificate from LUMO.</source>
        <translation>Käytössä on LUMO-järjestelmän varmenne.</translation>
    </message>
    <message>
        <source>Certificate expires: </source>
        <translation>Varmenne vanhenee: </translation>
    </message>
</context>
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
        <source>Card&apos;s PUK code is locked!</source>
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
    <message>
        <source>Sign request from an unknown origin:</source>
        <translation>Allekirjoituspyyntö tuntemattomasta osoitteesta:</translation>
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
    <name>DiagnosticsDialog</name>
    <message>
        <source>Velmora ID – Diagnostics</source>
        <translation>Velmora ID – Diagnostiikka</translation>
    </message>
    <message>
        <source>Diagnostics report</source>
        <translation>Diagnostiikkaraportti</translation>
    </message>
    <message>
        <source>Hash algorithm for login and signature tests</source>
        <translation>Tiivistealgoritmi kirjautumis- ja allekirjoitustesteihin</translation>
    </message>
    <message>
        <source>Test login</source>
        <translation>Testaa kirjautuminen</translation>
    </message>
    <message>
        <source>Test sign</source>
        <translation>Testaa allekirjoitus</translation>
    </message>
    <message>
        <source>Show Velmora ID log</source>
        <translation>Näytä Velmora ID:n loki</translation>
    </message>
    <message>
        <source>Open Velmora ID test site</source>
        <translation>Avaa Velmora ID:n testisivu</translation>
    </message>
    <message>
        <source>Running diagnostics...</source>
        <translation>Diagnostiikka on käynnissä...</translation>
    </message>
    <message>
        <source>Login test executed successfully.</source>
        <translation>Kirjautumistesti onnistui.</translation>
    </message>
    <message>
        <source>Login test failed.</source>
        <translation>Kirjautumistesti epäonnistui.</translation>
    </message>
    <message>
        <source>Signature test executed successfully.</source>
        <translation>Allekirjoitustesti onnistui.</translation>
    </message>
    <message>
        <source>Signature test failed.</source>
        <translation>Allekirjoitustesti epäonnistui.</translation>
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
        <translation>Velmora ID:n päivitys on saatavilla.</translation>
    </message>
    <message>
        <source>Velmora ID updates have never been checked. Please check for updates by clicking update.</source>
        <translation>Velmora ID:n päivityksiä ei ole koskaan tarkistettu. Tarkista päivitykset valitsemalla Päivitä.</translation>
    </message>
    <message>
        <source>Card </source>
        <translation>Kortin </translation>
    </message>
    <message>
        <source> certificate expired </source>
        <translation> varmenne vanheni </translation>
    </message>
    <message>
        <source> certificate will expire </source>
        <translation> varmenne vanhenee </translation>
    </message>
    <message>
        <source>No smart card readers found</source>
        <translation>Kortinlukijoita ei löytynyt</translation>
    </message>
    <message>
        <source>No smart cards found</source>
        <translation>Toimikortteja ei löytynyt</translation>
    </message>
    <message>
        <source>Error in reading smart cards</source>
        <translation>Virhe toimikorttien lukemisessa</translation>
    </message>
    <message>
        <source> dns resolve error</source>
        <translation>: nimipalvelukysely epäonnistui</translation>
    </message>
    <message>
        <source>Velmora ID certificate not found</source>
        <translation>Velmora ID:n varmennetta ei löytynyt</translation>
    </message>
    <message>
        <source>Velmora ID certificate expired on </source>
        <translation>Velmora ID:n varmenne vanheni </translation>
    </message>
    <message>
        <source>Update this software.</source>
        <translation>Päivitä tämä ohjelmisto.</translation>
    </message>
    <message>
        <source>Velmora ID certificate will expire on </source>
        <translation>Velmora ID:n varmenne vanhenee </translation>
    </message>
    <message>
        <source>Update this software soon.</source>
        <translation>Päivitä tämä ohjelmisto pian.</translation>
    </message>
    <message>
        <source>Velmora ID has no default ports open. Use login from menu.</source>
        <translation>Velmora ID:llä ei ole oletusportteja auki. Kirjaudu valikon kautta.</translation>
    </message>
    <message>
        <source>Velmora ID has no ports open.</source>
        <translation>Velmora ID:llä ei ole portteja auki.</translation>
    </message>
    <message>
        <source>Select certificate:</source>
        <translation>Valitse varmenne:</translation>
    </message>
</context>
<context>
    <name>DocumentSigningDialog</name>
    <message>
        <source>Open File</source>
        <translation>Avaa tiedosto</translation>
    </message>
    <message>
        <source>All Files (*%1)</source>
        <translation>Kaikki tiedostot (*%1)</translation>
    </message>
    <message>
        <source>Selected file: %1</source>
        <translation>Valittu tiedosto: %1</translation>
    </message>
    <message>
        <source>Velmora ID - Sign document</source>
        <translation>Velmora ID - Allekirjoita dokumentti</translation>
    </message>
    <message>
        <source>Choose document type</source>
        <translation>Valitse dokumentin tyyppi</translation>
    </message>
    <message>
        <source>Attach a document to be signed</source>
        <translation>Liitä allekirjoitettava dokumentti</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>Selaa</translation>
    </message>
    <message>
        <source>Sign</source>
        <translation>Allekirjoita</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Peruuta</translation>
    </message>
</context>
<context>
    <name>ErrorReportDialog</name>
    <message>
        <source>Velmora ID – Error Report</source>
        <translation>Velmora ID – Virheraportti</translation>
    </message>
    <message>
        <source>NOTE! The Velmora ID error report is not a support request.
In case of problems, always contact your technical support first!</source>
        <translation>HUOM! Velmora ID:n virheraportti ei ole tukipyyntö.
Ota ongelmatilanteissa aina ensin yhteyttä tekniseen tukeen!</translation>
    </message>
    <message>
        <source>PDF</source>
        <translation>PDF</translation>
    </message>
    <message>
        <source>Basic information</source>
        <translation>Perustiedot</translation>
    </message>
    <message>
        <source>First name*:</source>
        <translation>Etunimi*:</translation>
    </message>
    <message>
        <source>Last name*:</source>
        <translation>Sukunimi*:</translation>
    </message>
    <message>
        <source>Registration number*:</source>
        <translation>Rekisterinumero*:</translation>
    </message>
    <message>
        <source>Email:</source>
        <translation>Sähköposti:</translation>
    </message>
    <message>
        <source>Error description*:</source>
        <translation>Virheen kuvaus*:</translation>
    </message>
    <message>
        <source>Diagnostics info:</source>
        <translation>Diagnostiikkatiedot:</translation>
    </message>
    <message>
        <source>Run card tests</source>
        <translation>Suorita korttitestit</translation>
    </message>
    <message>
        <source>Send error report</source>
        <translation>Lähetä virheraportti</translation>
    </message>
    <message>
        <source>Extended diagnostics info:</source>
        <translation>Laajat diagnostiikkatiedot:</translation>
    </message>
    <message>
        <source>Reading card...</source>
        <translation>Luetaan korttia...</translation>
    </message>
    <message>
        <source>Running diagnostics...</source>
        <translation>Diagnostiikka on käynnissä...</translation>
    </message>
    <message>
        <source>This error report will be sent to %1:</source>
        <translation>Tämä virheraportti lähetetään osoitteeseen %1:</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Lähetä</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Peruuta</translation>
    </message>
    <message>
        <source>Failed to send error report: </source>
        <translation>Virheraportin lähetys epäonnistui: </translation>
    </message>
    <message>
        <source>Error report was succesfully sent.</source>
        <translation>Virheraportti lähetettiin onnistuneesti.</translation>
    </message>
    <message>
        <source>This is an error report from Velmora ID software. Its purpose is to help with solving Velmora ID related problems. Send this error report to your system administrator.</source>
        <translation>Tämä on Velmora ID -ohjelmiston virheraportti. Sen tarkoitus on auttaa Velmora ID:hen liittyvien ongelmien ratkaisemisessa. Lähetä tämä virheraportti järjestelmänvalvojallesi.</translation>
    </message>
    <message>
        <source>Velmora ID error report</source>
        <translation>Velmora ID -virheraportti</translation>
    </message>
    <message>
        <source>Test results</source>
        <translation>Testitulokset</translation>
    </message>
    <message>
        <source>Error log</source>
        <translation>Virheloki</translation>
    </message>
</context>
<context>
    <name>HttpInterface</name>
    <message>
        <source>No readers found!
Please connect the reader and the card to your computer to continue login.</source>
        <translation>Lukijoita ei löytynyt!
Liitä lukija ja kortti tietokoneeseen jatkaaksesi kirjautumista.</translation>
    </message>
    <message>
        <source>No cards found!
Please connect the card to the reader to continue login.</source>
        <translation>Kortteja ei löytynyt!
Aseta kortti lukijaan jatkaaksesi kirjautumista.</translation>
    </message>
    <message>
        <source>Server certificate expires on %1.</source>
        <translation>Palvelimen varmenne vanhenee %1.</translation>
    </message>
    <message>
        <source>Login failed while reading the card.
Do you want to retry login?</source>
        <translation>Kirjautuminen epäonnistui kortin lukemisen aikana.
Haluatko yrittää kirjautumista uudelleen?</translation>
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
    <message>
        <source>No user&apos;s manual is included in this build of Velmora ID.</source>
        <translation>Tämän Velmora ID -version mukana ei ole käyttöohjetta.</translation>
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
    <message>
        <source>Error in creating signature</source>
        <translation>Virhe allekirjoituksen luomisessa</translation>
    </message>
    <message>
        <source>Error in reading %1</source>
        <translation>Virhe luettaessa tiedostoa %1</translation>
    </message>
    <message>
        <source>%1 is encrypted and cannot be signed</source>
        <translation>%1 on salattu, eikä sitä voi allekirjoittaa</translation>
    </message>
    <message>
        <source>%1 is damaged and cannot be signed without repairing it</source>
        <translation>%1 on vioittunut, eikä sitä voi allekirjoittaa korjaamatta</translation>
    </message>
    <message>
        <source>Unable to parse file name %1</source>
        <translation>Tiedostonimeä %1 ei voi tulkita</translation>
    </message>
    <message>
        <source>Unable to open %1</source>
        <translation>Tiedostoa %1 ei voi avata</translation>
    </message>
    <message>
        <source>Error in writing to file %1</source>
        <translation>Virhe kirjoitettaessa tiedostoon %1</translation>
    </message>
    <message>
        <source>Error in fetching revocation information</source>
        <translation>Virhe sulkutietojen haussa</translation>
    </message>
    <message>
        <source>The signing certificate has been revoked. The document was not signed.</source>
        <translation>Allekirjoitusvarmenne on suljettu. Dokumenttia ei allekirjoitettu.</translation>
    </message>
    <message>
        <source>Unable to retrieve revocation information. Do you want to continue the signing process?</source>
        <translation>Sulkutietoja ei saatu haettua. Haluatko jatkaa allekirjoittamista?</translation>
    </message>
    <message>
        <source>Error in fetching revocation information: user cancelled operation</source>
        <translation>Virhe sulkutietojen haussa: käyttäjä peruutti toiminnon</translation>
    </message>
    <message>
        <source>Error in writing to %1</source>
        <translation>Virhe kirjoitettaessa tiedostoon %1</translation>
    </message>
    <message>
        <source>%1 did not return a timestamp token. Do you want to continue the signing process?</source>
        <translation>%1 ei palauttanut aikaleimaa. Haluatko jatkaa allekirjoittamista?</translation>
    </message>
    <message>
        <source>Error in creating signature: user cancelled operation</source>
        <translation>Virhe allekirjoituksen luomisessa: käyttäjä peruutti toiminnon</translation>
    </message>
    <message>
        <source>Error in finalizing signature</source>
        <translation>Virhe allekirjoituksen viimeistelyssä</translation>
    </message>
    <message>
        <source>The signature does not fit the space reserved for it in %1</source>
        <translation>Allekirjoitus ei mahdu sille varattuun tilaan tiedostossa %1</translation>
    </message>
    <message>
        <source>%1 signed succesfully!</source>
        <translation>%1 allekirjoitettiin onnistuneesti!</translation>
    </message>
    <message>
        <source>%1 is certified by a signature that allows no changes: it cannot be signed</source>
        <translation>%1 on varmennettu allekirjoituksella, joka ei salli muutoksia: sitä ei voi allekirjoittaa</translation>
    </message>
    <message>
        <source>%1 has data before its PDF header and cannot be signed</source>
        <translation>%1 sisältää tietoa ennen PDF-otsakettaan, eikä sitä voi allekirjoittaa</translation>
    </message>
    <message>
        <source>%1 is larger than %2 MB and cannot be signed</source>
        <translation>%1 on suurempi kuin %2 Mt, eikä sitä voi allekirjoittaa</translation>
    </message>
</context>
<context>
    <name>ReadersAndCardsDialog</name>
    <message>
        <source>Velmora ID - Error</source>
        <translation>Velmora ID - Virhe</translation>
    </message>
    <message>
        <source>Private key</source>
        <translation>Yksityinen avain</translation>
    </message>
    <message>
        <source>Velmora ID – Readers and cards</source>
        <translation>Velmora ID – Lukijat ja kortit</translation>
    </message>
    <message>
        <source>No readers found.</source>
        <translation>Lukijoita ei löytynyt.</translation>
    </message>
    <message>
        <source>Card info</source>
        <translation>Kortin tiedot</translation>
    </message>
    <message>
        <source>No card found in reader.</source>
        <translation>Lukijassa ei ole korttia.</translation>
    </message>
    <message>
        <source>Name: </source>
        <translation>Nimi: </translation>
    </message>
    <message>
        <source>Register number: </source>
        <translation>Rekisterinumero: </translation>
    </message>
    <message>
        <source>Label: </source>
        <translation>Kortin nimike: </translation>
    </message>
    <message>
        <source>Manufacturer: </source>
        <translation>Valmistaja: </translation>
    </message>
    <message>
        <source>Serial number: </source>
        <translation>Sarjanumero: </translation>
    </message>
    <message>
        <source>Valid until: </source>
        <translation>Voimassa: </translation>
    </message>
    <message>
        <source>Certificate chain:</source>
        <translation>Varmenneketju:</translation>
    </message>
    <message>
        <source>  User&apos;s certificates:</source>
        <translation>  Käyttäjän varmenteet:</translation>
    </message>
    <message>
        <source>Authentication and encryption certificate</source>
        <translation>Todentamis- ja salausvarmenne</translation>
    </message>
    <message>
        <source>Signature certificate</source>
        <translation>Allekirjoitusvarmenne</translation>
    </message>
    <message>
        <source>&amp;Open</source>
        <translation>&amp;Avaa</translation>
    </message>
    <message>
        <source>&amp;Save As...</source>
        <translation>&amp;Tallenna nimellä...</translation>
    </message>
    <message>
        <source>Save File</source>
        <translation>Tallenna tiedosto</translation>
    </message>
    <message>
        <source>X.509 (*.der);;All Files (*)</source>
        <translation>X.509 (*.der);;Kaikki tiedostot (*)</translation>
    </message>
    <message>
        <source>Failed to write certificate: &apos;%1&apos; into file: &apos;%2&apos;</source>
        <translation>Varmenteen &apos;%1&apos; kirjoittaminen tiedostoon &apos;%2&apos; epäonnistui</translation>
    </message>
    <message>
        <source>Failed to open certificate: &apos;%1</source>
        <translation>Varmenteen &apos;%1&apos; avaaminen epäonnistui</translation>
    </message>
</context>
<context>
    <name>SCSInterface</name>
    <message>
        <source>%1 digest:</source>
        <translation>%1-tiiviste:</translation>
    </message>
    <message>
        <source>Data that is not text (%1 bytes)</source>
        <translation>Tietoa, joka ei ole tekstiä (%1 tavua)</translation>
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
    <name>SendErrorReportDialog</name>
    <message>
        <source>Velmora ID – Send Error Report</source>
        <translation>Velmora ID – Virheraportin lähetys</translation>
    </message>
    <message>
        <source>Performing login test..........</source>
        <translation>Suoritetaan kirjautumistestiä..........</translation>
    </message>
    <message>
        <source>Performing sign test..........</source>
        <translation>Suoritetaan allekirjoitustestiä..........</translation>
    </message>
    <message>
        <source>Sending error report..........</source>
        <translation>Lähetetään virheraporttia..........</translation>
    </message>
    <message>
        <source>Save PDF</source>
        <translation>Tallenna PDF</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>Delete</source>
        <translation>Poista</translation>
    </message>
    <message>
        <source>Please give id for custom launch command.</source>
        <translation>Anna omalle käynnistyskomennolle tunniste.</translation>
    </message>
    <message>
        <source>Please give title for custom launch command.</source>
        <translation>Anna omalle käynnistyskomennolle otsikko.</translation>
    </message>
    <message>
        <source>Please give URL for custom launch command.</source>
        <translation>Anna omalle käynnistyskomennolle URL-osoite.</translation>
    </message>
    <message>
        <source>Please give an https address for the update server.</source>
        <translation>Anna päivityspalvelimelle https-osoite.</translation>
    </message>
    <message>
        <source>Access denied! </source>
        <translation>Pääsy estetty! </translation>
    </message>
    <message>
        <source> Velmora ID needs administrator rights to register this protocol.</source>
        <translation> Velmora ID tarvitsee järjestelmänvalvojan oikeudet tämän protokollan rekisteröintiin.</translation>
    </message>
    <message>
        <source>Something went wrong while registering this protocol.</source>
        <translation>Protokollan rekisteröinnissä tapahtui virhe.</translation>
    </message>
    <message>
        <source>Protocol lumosmartcardpost:// is registered successfully!</source>
        <translation>Protokolla lumosmartcardpost:// on rekisteröity onnistuneesti!</translation>
    </message>
    <message>
        <source>Protocol lumosmartcard:// is registered successfully!</source>
        <translation>Protokolla lumosmartcard:// on rekisteröity onnistuneesti!</translation>
    </message>
    <message>
        <source>Firefox configured succesfully for SCS. Restart required.</source>
        <translation>Firefox on määritetty SCS:ää varten. Firefox on käynnistettävä uudelleen.</translation>
    </message>
    <message>
        <source>Firefox configured succesfully for SCS.</source>
        <translation>Firefox on määritetty SCS:ää varten.</translation>
    </message>
    <message>
        <source>Firefox configuration requires password.</source>
        <translation>Firefoxin määritys vaatii salasanan.</translation>
    </message>
    <message>
        <source>Firefox configuration failed.</source>
        <translation>Firefoxin määritys epäonnistui.</translation>
    </message>
    <message>
        <source>Error log cleared successfully</source>
        <translation>Virheloki tyhjennettiin onnistuneesti</translation>
    </message>
    <message>
        <source>Unable to clear error log</source>
        <translation>Virhelokia ei voitu tyhjentää</translation>
    </message>
    <message>
        <source>Velmora ID – Settings</source>
        <translation>Velmora ID – Asetukset</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Kieli</translation>
    </message>
    <message>
        <source>Notify when updates are available.</source>
        <translation>Ilmoita, kun päivityksiä on saatavilla.</translation>
    </message>
    <message>
        <source>Notify when only partial connection to browser is available.</source>
        <translation>Ilmoita, kun selaimeen on saatavilla vain osittainen yhteys.</translation>
    </message>
    <message>
        <source>Show &quot;Login to LUMO&quot; in popup menu.</source>
        <translation>Näytä ”Kirjaudu LUMO-järjestelmään” valikossa.</translation>
    </message>
    <message>
        <source>Start Velmora ID on boot.</source>
        <translation>Käynnistä Velmora ID tietokoneen käynnistyessä.</translation>
    </message>
    <message>
        <source>Allow logging.</source>
        <translation>Salli lokin kirjoittaminen.</translation>
    </message>
    <message>
        <source>Turn on debug logging.</source>
        <translation>Ota vianetsintäloki käyttöön.</translation>
    </message>
    <message>
        <source>seconds to wait for reader and card to be inserted.</source>
        <translation>sekuntia odotetaan lukijan ja kortin liittämistä.</translation>
    </message>
    <message>
        <source>automatic login retries (0–5).</source>
        <translation>automaattista uutta kirjautumisyritystä (0–5).</translation>
    </message>
    <message>
        <source>Register lumosmartcard:// protocol</source>
        <translation>Rekisteröi lumosmartcard://-protokolla</translation>
    </message>
    <message>
        <source>Register lumosmartcardpost:// protocol</source>
        <translation>Rekisteröi lumosmartcardpost://-protokolla</translation>
    </message>
    <message>
        <source>Clear error log</source>
        <translation>Tyhjennä virheloki</translation>
    </message>
    <message>
        <source>Update server address:</source>
        <translation>Päivityspalvelimen osoite:</translation>
    </message>
    <message>
        <source>Timestamp server address:</source>
        <translation>Aikaleimapalvelimen osoite:</translation>
    </message>
    <message>
        <source>Custom login command:</source>
        <translation>Oma kirjautumiskomento:</translation>
    </message>
    <message>
        <source>Custom launch commands</source>
        <translation>Omat käynnistyskomennot</translation>
    </message>
    <message>
        <source>Id</source>
        <translation>Tunniste</translation>
    </message>
    <message>
        <source>Title</source>
        <translation>Otsikko</translation>
    </message>
    <message>
        <source>Command</source>
        <translation>Komento</translation>
    </message>
    <message>
        <source>URL</source>
        <translation>URL</translation>
    </message>
    <message>
        <source>Add row</source>
        <translation>Lisää rivi</translation>
    </message>
    <message>
        <source>Set SCS server certificate as trusted in Firefox</source>
        <translation>Merkitse SCS-palvelimen varmenne luotetuksi Firefoxissa</translation>
    </message>
    <message>
        <source>Open SCS server certificate download page</source>
        <translation>Avaa SCS-palvelimen varmenteen lataussivu</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Tallenna</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Peruuta</translation>
    </message>
    <message>
        <source>A custom launch command cannot contain the character &quot;%1&quot;.</source>
        <translation>Omassa käynnistyskomennossa ei voi olla merkkiä &quot;%1&quot;.</translation>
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
        <translation>Päivitysten tarkistus epäonnistui.</translation>
    </message>
    <message>
        <source>Velmora ID – Update</source>
        <translation>Velmora ID – Päivitys</translation>
    </message>
    <message>
        <source>Update to version %1?</source>
        <translation>Päivitetäänkö versioon %1?</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Kyllä</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Ei</translation>
    </message>
    <message>
        <source>No updates available.</source>
        <translation>Päivityksiä ei ole saatavilla.</translation>
    </message>
    <message>
        <source>Update not found in server.</source>
        <translation>Päivitystä ei löytynyt palvelimelta.</translation>
    </message>
    <message>
        <source>Update download failed.</source>
        <translation>Päivityksen lataus epäonnistui.</translation>
    </message>
    <message>
        <source>Downloading Velmora ID update.</source>
        <translation>Ladataan Velmora ID:n päivitystä.</translation>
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
