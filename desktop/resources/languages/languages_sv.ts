<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sv_SE">
<context>
    <name>AboutDialog</name>
    <message>
        <source>Velmora ID – About</source>
        <translation>Velmora ID – Information</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Stäng</translation>
    </message>
    <message>
        <source>Open ports:</source>
        <translation>Öppna portar:</translation>
    </message>
    <message>
        <source>Closed ports:</source>
        <translation>Stängda portar:</translation>
    </message>
    <message>
        <source>SCS interface: running in port %1.</source>
        <translation>SCS-gränssnittet: körs på port %1.</translation>
    </message>
    <message>
        <source>SCS interface: cannot connect to port %1.</source>
        <translation>SCS-gränssnittet: kan inte ansluta till port %1.</translation>
    </message>
    <message>
        <source>Certificate expires: Error, can not load certificate!</source>
        <translation>Certifikatet går ut: Fel, certifikatet kan inte läsas in!</translation>
    </message>
    <message>
        <source>Using built-in certificate.</source>
        <translation>Det inbyggda certifikatet används.</translation>
    </message>
    <message>
        <source>Using certificate from LUMO.</source>
        <translation>Certifikatet från LUMO -systemet används.</translation>
    </message>
    <message>
        <source>Certificate expires: </source>
        <translation>Certifikatet går ut: </translation>
    </message>
</context>
<context>
    <name>CardAPDU</name>
    <message>
        <source> Length should be between %1 and %2.</source>
        <translation> Längden ska vara mellan %1 och %2.</translation>
    </message>
    <message>
        <source>Activate card</source>
        <translation>Aktivera kortet</translation>
    </message>
    <message>
        <source>Activation PIN (PUK):</source>
        <translation>Aktiverings-PIN (PUK):</translation>
    </message>
    <message>
        <source>Attempts remaining: </source>
        <translation>Försök kvar: </translation>
    </message>
    <message>
        <source>Cannot activate card!</source>
        <translation>Kortet kan inte aktiveras!</translation>
    </message>
    <message>
        <source>Cannot find cards!</source>
        <translation>Inga kort hittades!</translation>
    </message>
    <message>
        <source>Cannot select card!</source>
        <translation>Kortet kan inte väljas!</translation>
    </message>
    <message>
        <source>Cannot select certificate from card!</source>
        <translation>Certifikatet på kortet kan inte väljas!</translation>
    </message>
    <message>
        <source>Cannot set new PIN code!</source>
        <translation>Den nya PIN-koden kan inte ställas in!</translation>
    </message>
    <message>
        <source>Cannot unlock card!</source>
        <translation>Kortets spärr kan inte hävas!</translation>
    </message>
    <message>
        <source>Card activated.</source>
        <translation>Kortet har aktiverats.</translation>
    </message>
    <message>
        <source>Card expires on %1.</source>
        <translation>Kortet går ut %1.</translation>
    </message>
    <message>
        <source>Card&apos;s PUK code is locked!</source>
        <translation>Kortets PUK-kod är spärrad!</translation>
    </message>
    <message>
        <source>Change PIN1</source>
        <translation>Byt PIN1</translation>
    </message>
    <message>
        <source>Change PIN2</source>
        <translation>Byt PIN2</translation>
    </message>
    <message>
        <source>Enter PIN1:</source>
        <translation>Ange PIN1:</translation>
    </message>
    <message>
        <source>Enter PIN2:</source>
        <translation>Ange PIN2:</translation>
    </message>
    <message>
        <source>Enter password:</source>
        <translation>Ange lösenord:</translation>
    </message>
    <message>
        <source>Found %1 unactivated card. Proceed to activate?</source>
        <translation>Hittade %1 oaktiverat kort. Vill du aktivera det?</translation>
    </message>
    <message>
        <source>Found %1 unactivated cards. Proceed to activate?</source>
        <translation>Hittade %1 oaktiverade kort. Vill du aktivera dem?</translation>
    </message>
    <message>
        <source>Insert PUK code!</source>
        <translation>Ange PUK-koden!</translation>
    </message>
    <message>
        <source>Insert activation PIN (PUK)!</source>
        <translation>Ange aktiverings-PIN (PUK)!</translation>
    </message>
    <message>
        <source>Insert new PIN code!</source>
        <translation>Ange den nya PIN-koden!</translation>
    </message>
    <message>
        <source>Insert new PIN1 code!</source>
        <translation>Ange den nya PIN1-koden!</translation>
    </message>
    <message>
        <source>Insert new PIN2 code!</source>
        <translation>Ange den nya PIN2-koden!</translation>
    </message>
    <message>
        <source>Insert old PIN code!</source>
        <translation>Ange den gamla PIN-koden!</translation>
    </message>
    <message>
        <source>Invalid length for PUK code!</source>
        <translation>PUK-koden har fel längd!</translation>
    </message>
    <message>
        <source>Invalid length for new PIN code! Length should be between %1 and %2.</source>
        <translation>Den nya PIN-koden har fel längd! Längden ska vara mellan %1 och %2.</translation>
    </message>
    <message>
        <source>Invalid length for new PIN code!</source>
        <translation>Den nya PIN-koden har fel längd!</translation>
    </message>
    <message>
        <source>Invalid length for new PIN%1 code! Length should be between %2 and %3.</source>
        <translation>Den nya PIN%1-koden har fel längd! Längden ska vara mellan %2 och %3.</translation>
    </message>
    <message>
        <source>Invalid length for new PIN1 code! Length should be between %1 and %2.</source>
        <translation>Den nya PIN1-koden har fel längd! Längden ska vara mellan %1 och %2.</translation>
    </message>
    <message>
        <source>Invalid length for new PIN2 code! Length should be between %1 and %2.</source>
        <translation>Den nya PIN2-koden har fel längd! Längden ska vara mellan %1 och %2.</translation>
    </message>
    <message>
        <source>Invalid length for old PIN code! Length should be between %1 and %2.</source>
        <translation>Den gamla PIN-koden har fel längd! Längden ska vara mellan %1 och %2.</translation>
    </message>
    <message>
        <source>New PIN (length %1–%2):</source>
        <translation>Ny PIN (längd %1–%2):</translation>
    </message>
    <message>
        <source>New PIN and its verification are different!</source>
        <translation>Den nya PIN-koden och bekräftelsen skiljer sig!</translation>
    </message>
    <message>
        <source>New PIN1 (length %1–%2):</source>
        <translation>Ny PIN1 (längd %1–%2):</translation>
    </message>
    <message>
        <source>New PIN1 and its verification are different!</source>
        <translation>Den nya PIN1-koden och bekräftelsen skiljer sig!</translation>
    </message>
    <message>
        <source>New PIN1:</source>
        <translation>Ny PIN1:</translation>
    </message>
    <message>
        <source>New PIN2 (length %1–%2):</source>
        <translation>Ny PIN2 (längd %1–%2):</translation>
    </message>
    <message>
        <source>New PIN2 and its verification are different!</source>
        <translation>Den nya PIN2-koden och bekräftelsen skiljer sig!</translation>
    </message>
    <message>
        <source>New PIN2:</source>
        <translation>Ny PIN2:</translation>
    </message>
    <message>
        <source>Old PIN:</source>
        <translation>Gammal PIN:</translation>
    </message>
    <message>
        <source>PIN code is locked!</source>
        <translation>PIN-koden är spärrad!</translation>
    </message>
    <message>
        <source>PIN code is locked!
Open it with PUK from the context menu.</source>
        <translation>PIN-koden är spärrad!
Häv spärren med PUK-koden i menyn.</translation>
    </message>
    <message>
        <source>PIN1 changed.</source>
        <translation>PIN1 har bytts.</translation>
    </message>
    <message>
        <source>PIN1 unlocked.</source>
        <translation>Spärren av PIN1 har hävts.</translation>
    </message>
    <message>
        <source>PIN2 changed.</source>
        <translation>PIN2 har bytts.</translation>
    </message>
    <message>
        <source>PIN2 unlocked.</source>
        <translation>Spärren av PIN2 har hävts.</translation>
    </message>
    <message>
        <source>PUK:</source>
        <translation>PUK:</translation>
    </message>
    <message>
        <source>Please insert NFC card to reader</source>
        <translation>Placera NFC-kortet i läsaren</translation>
    </message>
    <message>
        <source>Select card reader:</source>
        <translation>Välj kortläsare:</translation>
    </message>
    <message>
        <source>Select certificate:</source>
        <translation>Välj certifikat:</translation>
    </message>
    <message>
        <source>Sign request from %1:</source>
        <translation>Signeringsbegäran från %1:</translation>
    </message>
    <message>
        <source>Signature request is not acceptable</source>
        <translation>Signeringsbegäran kan inte godtas</translation>
    </message>
    <message>
        <source>Signing following documents:</source>
        <translation>Följande dokument signeras:</translation>
    </message>
    <message>
        <source>Unlock PIN1</source>
        <translation>Häv spärren av PIN1</translation>
    </message>
    <message>
        <source>Unlock PIN2</source>
        <translation>Häv spärren av PIN2</translation>
    </message>
    <message>
        <source>Verify new PIN1:</source>
        <translation>Bekräfta ny PIN1:</translation>
    </message>
    <message>
        <source>Verify new PIN2:</source>
        <translation>Bekräfta ny PIN2:</translation>
    </message>
    <message>
        <source>Wrong PIN code length!</source>
        <translation>PIN-koden har fel längd!</translation>
    </message>
    <message>
        <source>Wrong PIN code!</source>
        <translation>Fel PIN-kod!</translation>
    </message>
    <message>
        <source>Wrong PUK code!</source>
        <translation>Fel PUK-kod!</translation>
    </message>
    <message>
        <source>authentication and encryption certificate</source>
        <translation>autentiserings- och krypteringscertifikat</translation>
    </message>
    <message>
        <source>signing certificate</source>
        <translation>signeringscertifikat</translation>
    </message>
    <message>
        <source>Sign request from an unknown origin:</source>
        <translation>Signeringsbegäran från okänt ursprung:</translation>
    </message>
</context>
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
    <name>DiagnosticsDialog</name>
    <message>
        <source>Velmora ID – Diagnostics</source>
        <translation>Velmora ID – Diagnostik</translation>
    </message>
    <message>
        <source>Diagnostics report</source>
        <translation>Diagnostikrapport</translation>
    </message>
    <message>
        <source>Hash algorithm for login and signature tests</source>
        <translation>Hashalgoritm för inloggnings- och signeringstester</translation>
    </message>
    <message>
        <source>Test login</source>
        <translation>Testa inloggning</translation>
    </message>
    <message>
        <source>Test sign</source>
        <translation>Testa signering</translation>
    </message>
    <message>
        <source>Show Velmora ID log</source>
        <translation>Visa Velmora ID:s logg</translation>
    </message>
    <message>
        <source>Open Velmora ID test site</source>
        <translation>Öppna Velmora ID:s testsida</translation>
    </message>
    <message>
        <source>Running diagnostics...</source>
        <translation>Diagnostiken körs...</translation>
    </message>
    <message>
        <source>Login test executed successfully.</source>
        <translation>Inloggningstestet lyckades.</translation>
    </message>
    <message>
        <source>Login test failed.</source>
        <translation>Inloggningstestet misslyckades.</translation>
    </message>
    <message>
        <source>Signature test executed successfully.</source>
        <translation>Signeringstestet lyckades.</translation>
    </message>
    <message>
        <source>Signature test failed.</source>
        <translation>Signeringstestet misslyckades.</translation>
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
        <translation>En uppdatering av Velmora ID är tillgänglig.</translation>
    </message>
    <message>
        <source>Velmora ID updates have never been checked. Please check for updates by clicking update.</source>
        <translation>Uppdateringar av Velmora ID har aldrig sökts. Sök efter uppdateringar genom att välja Uppdatera.</translation>
    </message>
    <message>
        <source>Card </source>
        <translation>Kort </translation>
    </message>
    <message>
        <source> certificate expired </source>
        <translation>: certifikatet gick ut </translation>
    </message>
    <message>
        <source> certificate will expire </source>
        <translation>: certifikatet går ut </translation>
    </message>
    <message>
        <source>No smart card readers found</source>
        <translation>Inga kortläsare hittades</translation>
    </message>
    <message>
        <source>No smart cards found</source>
        <translation>Inga smartkort hittades</translation>
    </message>
    <message>
        <source>Error in reading smart cards</source>
        <translation>Fel vid läsning av smartkort</translation>
    </message>
    <message>
        <source> dns resolve error</source>
        <translation>: DNS-uppslagningen misslyckades</translation>
    </message>
    <message>
        <source>Velmora ID certificate not found</source>
        <translation>Velmora ID:s certifikat hittades inte</translation>
    </message>
    <message>
        <source>Velmora ID certificate expired on </source>
        <translation>Velmora ID:s certifikat gick ut </translation>
    </message>
    <message>
        <source>Update this software.</source>
        <translation>Uppdatera den här programvaran.</translation>
    </message>
    <message>
        <source>Velmora ID certificate will expire on </source>
        <translation>Velmora ID:s certifikat går ut </translation>
    </message>
    <message>
        <source>Update this software soon.</source>
        <translation>Uppdatera den här programvaran snart.</translation>
    </message>
    <message>
        <source>Velmora ID has no default ports open. Use login from menu.</source>
        <translation>Velmora ID har inga standardportar öppna. Logga in via menyn.</translation>
    </message>
    <message>
        <source>Velmora ID has no ports open.</source>
        <translation>Velmora ID har inga portar öppna.</translation>
    </message>
    <message>
        <source>Select certificate:</source>
        <translation>Välj certifikat:</translation>
    </message>
</context>
<context>
    <name>DocumentSigningDialog</name>
    <message>
        <source>Open File</source>
        <translation>Öppna fil</translation>
    </message>
    <message>
        <source>All Files (*%1)</source>
        <translation>Alla filer (*%1)</translation>
    </message>
    <message>
        <source>Selected file: %1</source>
        <translation>Vald fil: %1</translation>
    </message>
    <message>
        <source>Velmora ID - Sign document</source>
        <translation>Velmora ID - Signera dokumentet</translation>
    </message>
    <message>
        <source>Choose document type</source>
        <translation>Välj dokumenttyp</translation>
    </message>
    <message>
        <source>Attach a document to be signed</source>
        <translation>Bifoga dokumentet som ska signeras</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>Bläddra</translation>
    </message>
    <message>
        <source>Sign</source>
        <translation>Signera</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Avbryt</translation>
    </message>
</context>
<context>
    <name>ErrorReportDialog</name>
    <message>
        <source>Velmora ID – Error Report</source>
        <translation>Velmora ID – Felrapport</translation>
    </message>
    <message>
        <source>NOTE! The Velmora ID error report is not a support request.
In case of problems, always contact your technical support first!</source>
        <translation>OBS! Felrapporten från Velmora ID är ingen supportbegäran.
Kontakta alltid den tekniska supporten först om du har problem!</translation>
    </message>
    <message>
        <source>PDF</source>
        <translation>PDF</translation>
    </message>
    <message>
        <source>Basic information</source>
        <translation>Grunduppgifter</translation>
    </message>
    <message>
        <source>First name*:</source>
        <translation>Förnamn*:</translation>
    </message>
    <message>
        <source>Last name*:</source>
        <translation>Efternamn*:</translation>
    </message>
    <message>
        <source>Registration number*:</source>
        <translation>Registreringsnummer*:</translation>
    </message>
    <message>
        <source>Email:</source>
        <translation>E-post:</translation>
    </message>
    <message>
        <source>Error description*:</source>
        <translation>Felbeskrivning*:</translation>
    </message>
    <message>
        <source>Diagnostics info:</source>
        <translation>Diagnostikuppgifter:</translation>
    </message>
    <message>
        <source>Run card tests</source>
        <translation>Kör korttester</translation>
    </message>
    <message>
        <source>Send error report</source>
        <translation>Skicka felrapport</translation>
    </message>
    <message>
        <source>Extended diagnostics info:</source>
        <translation>Utförliga diagnostikuppgifter:</translation>
    </message>
    <message>
        <source>Reading card...</source>
        <translation>Kortet läses...</translation>
    </message>
    <message>
        <source>Running diagnostics...</source>
        <translation>Diagnostiken körs...</translation>
    </message>
    <message>
        <source>This error report will be sent to %1:</source>
        <translation>Den här felrapporten skickas till %1:</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Skicka</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Avbryt</translation>
    </message>
    <message>
        <source>Failed to send error report: </source>
        <translation>Felrapporten kunde inte skickas: </translation>
    </message>
    <message>
        <source>Error report was succesfully sent.</source>
        <translation>Felrapporten har skickats.</translation>
    </message>
    <message>
        <source>This is an error report from Velmora ID software. Its purpose is to help with solving Velmora ID related problems. Send this error report to your system administrator.</source>
        <translation>Det här är en felrapport från programvaran Velmora ID. Den är avsedd att hjälpa till att lösa problem med Velmora ID. Skicka den här felrapporten till din systemadministratör.</translation>
    </message>
    <message>
        <source>Velmora ID error report</source>
        <translation>Felrapport från Velmora ID</translation>
    </message>
    <message>
        <source>Test results</source>
        <translation>Testresultat</translation>
    </message>
    <message>
        <source>Error log</source>
        <translation>Fellogg</translation>
    </message>
</context>
<context>
    <name>HttpInterface</name>
    <message>
        <source>No readers found!
Please connect the reader and the card to your computer to continue login.</source>
        <translation>Inga läsare hittades!
Anslut läsaren och kortet till datorn för att fortsätta inloggningen.</translation>
    </message>
    <message>
        <source>No cards found!
Please connect the card to the reader to continue login.</source>
        <translation>Inga kort hittades!
Sätt in kortet i läsaren för att fortsätta inloggningen.</translation>
    </message>
    <message>
        <source>Server certificate expires on %1.</source>
        <translation>Serverns certifikat går ut %1.</translation>
    </message>
    <message>
        <source>Login failed while reading the card.
Do you want to retry login?</source>
        <translation>Inloggningen misslyckades när kortet lästes.
Vill du försöka logga in igen?</translation>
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
        <translation>Logga in i LUMO -systemet</translation>
    </message>
    <message>
        <source>Show User&apos;s Manual</source>
        <translation>Visa bruksanvisning</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Stäng</translation>
    </message>
    <message>
        <source>Error report</source>
        <translation>Felrapport</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Uppdatera</translation>
    </message>
    <message>
        <source>Retry connection</source>
        <translation>Anslut igen</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Inställningar</translation>
    </message>
    <message>
        <source>Diagnostics</source>
        <translation>Diagnostik</translation>
    </message>
    <message>
        <source>Readers and cards</source>
        <translation>Läsare och kort</translation>
    </message>
    <message>
        <source>Sign document</source>
        <translation>Signera dokumentet</translation>
    </message>
    <message>
        <source>Activate card</source>
        <translation>Aktivera kort</translation>
    </message>
    <message>
        <source>Change PIN1</source>
        <translation>Byt PIN1</translation>
    </message>
    <message>
        <source>Change PIN2</source>
        <translation>Byt PIN2</translation>
    </message>
    <message>
        <source>Unlock PIN1 with PUK</source>
        <translation>Öppna PIN1 låsning med PUK-kod</translation>
    </message>
    <message>
        <source>Unlock PIN2 with PUK</source>
        <translation>Öppna PIN2 låsning med PUK-kod</translation>
    </message>
    <message>
        <source>Velmora ID – Partial connection</source>
        <translation>Velmora ID – Delvis anslutning tillgänglig</translation>
    </message>
    <message>
        <source>Velmora ID – Error in connection</source>
        <translation>Velmora ID - Fel i anslutningen</translation>
    </message>
    <message>
        <source>Velmora ID – Update available</source>
        <translation>Velmora ID – Uppdatering tillgänglig</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>Partial connection to browser. Click retry connection to try again.</source>
        <translation>Delvis anslutning till server. Välj anslut igen för att försöka skapa anslutning igen.</translation>
    </message>
    <message>
        <source>No connection to browser. Click retry connection to try again.</source>
        <translation>Ingen anslutning till server. Välj anslut igen för att försöka skapa anslutning igen.</translation>
    </message>
    <message>
        <source>Starting SCS Server in port %1 failed!</source>
        <translation>Misslyckades med att starta SCS-server på port %1!</translation>
    </message>
    <message>
        <source>Starting SCS CA Server in port %1 failed!</source>
        <translation>Misslyckades med att starta SCS CA-server på port %1!</translation>
    </message>
    <message>
        <source>Terminate session</source>
        <translation>Avsluta session</translation>
    </message>
    <message>
        <source>Session has been terminated.</source>
        <translation>Sessionen har avslutats.</translation>
    </message>
    <message>
        <source>NFC session terminates after %1 seconds. Bring card back to NFC reader.</source>
        <translation>NFC-sessionen avslutas efter %1 sekunder. Återför kortet till NFC-läsaren.</translation>
    </message>
    <message>
        <source>Enter PIN1:</source>
        <translation>Ange PIN1:</translation>
    </message>
    <message>
        <source>PIN1 was incorrect. %1 tries left.</source>
        <translation>Fel PIN1-kod. %1 försök kvar.</translation>
    </message>
    <message>
        <source>PIN1 was locked after too many tries. Unlock PIN1 using PUK code.</source>
        <translation>PIN1 låstes efter för många försök. Lås upp PIN1 med PUK-kod.</translation>
    </message>
    <message>
        <source>Nfc connection failed</source>
        <translation>NFC-anslutningen misslyckades</translation>
    </message>
    <message>
        <source>No user&apos;s manual is included in this build of Velmora ID.</source>
        <translation>Ingen bruksanvisning ingår i den här versionen av Velmora ID.</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Invalid command line parameters.</source>
        <translation>Felaktiga kommandoradsparametrar.</translation>
    </message>
    <message>
        <source>Cannot get port from other instance.</source>
        <translation>TCP-porten kunde inte hämtas från en annan LumoSmartCard instans.</translation>
    </message>
    <message>
        <source>Could not detect any system tray on this system.</source>
        <translation>Aktivitetsfältets meddelandefält upptäcktes inte.</translation>
    </message>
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
    <message>
        <source>Error in creating signature</source>
        <translation>Fel när signaturen skapades</translation>
    </message>
    <message>
        <source>Error in reading %1</source>
        <translation>Fel vid läsning av %1</translation>
    </message>
    <message>
        <source>%1 is encrypted and cannot be signed</source>
        <translation>%1 är krypterad och kan inte signeras</translation>
    </message>
    <message>
        <source>%1 is damaged and cannot be signed without repairing it</source>
        <translation>%1 är skadad och kan inte signeras utan att repareras</translation>
    </message>
    <message>
        <source>Unable to parse file name %1</source>
        <translation>Filnamnet %1 kan inte tolkas</translation>
    </message>
    <message>
        <source>Unable to open %1</source>
        <translation>%1 kan inte öppnas</translation>
    </message>
    <message>
        <source>Error in writing to file %1</source>
        <translation>Fel vid skrivning till filen %1</translation>
    </message>
    <message>
        <source>Error in fetching revocation information</source>
        <translation>Fel vid hämtning av spärrinformation</translation>
    </message>
    <message>
        <source>The signing certificate has been revoked. The document was not signed.</source>
        <translation>Signeringscertifikatet har spärrats. Dokumentet signerades inte.</translation>
    </message>
    <message>
        <source>Unable to retrieve revocation information. Do you want to continue the signing process?</source>
        <translation>Spärrinformationen kunde inte hämtas. Vill du fortsätta signeringen?</translation>
    </message>
    <message>
        <source>Error in fetching revocation information: user cancelled operation</source>
        <translation>Fel vid hämtning av spärrinformation: användaren avbröt åtgärden</translation>
    </message>
    <message>
        <source>Error in writing to %1</source>
        <translation>Fel vid skrivning till %1</translation>
    </message>
    <message>
        <source>%1 did not return a timestamp token. Do you want to continue the signing process?</source>
        <translation>%1 returnerade ingen tidsstämpel. Vill du fortsätta signeringen?</translation>
    </message>
    <message>
        <source>Error in creating signature: user cancelled operation</source>
        <translation>Fel när signaturen skapades: användaren avbröt åtgärden</translation>
    </message>
    <message>
        <source>Error in finalizing signature</source>
        <translation>Fel när signaturen slutfördes</translation>
    </message>
    <message>
        <source>The signature does not fit the space reserved for it in %1</source>
        <translation>Signaturen ryms inte i det utrymme som reserverats för den i %1</translation>
    </message>
    <message>
        <source>%1 signed succesfully!</source>
        <translation>%1 har signerats!</translation>
    </message>
    <message>
        <source>%1 is certified by a signature that allows no changes: it cannot be signed</source>
        <translation>%1 är certifierad med en signatur som inte tillåter ändringar: den kan inte signeras</translation>
    </message>
    <message>
        <source>%1 has data before its PDF header and cannot be signed</source>
        <translation>%1 har data före sitt PDF-huvud och kan inte signeras</translation>
    </message>
    <message>
        <source>%1 is larger than %2 MB and cannot be signed</source>
        <translation>%1 är större än %2 MB och kan inte signeras</translation>
    </message>
</context>
<context>
    <name>ReadersAndCardsDialog</name>
    <message>
        <source>Velmora ID - Error</source>
        <translation>Velmora ID - Fel</translation>
    </message>
    <message>
        <source>Private key</source>
        <translation>Privat nyckel</translation>
    </message>
    <message>
        <source>Velmora ID – Readers and cards</source>
        <translation>Velmora ID – Läsare och kort</translation>
    </message>
    <message>
        <source>No readers found.</source>
        <translation>Inga läsare hittades.</translation>
    </message>
    <message>
        <source>Card info</source>
        <translation>Kortinformation</translation>
    </message>
    <message>
        <source>No card found in reader.</source>
        <translation>Inget kort i läsaren.</translation>
    </message>
    <message>
        <source>Name: </source>
        <translation>Namn: </translation>
    </message>
    <message>
        <source>Register number: </source>
        <translation>Registreringsnummer: </translation>
    </message>
    <message>
        <source>Label: </source>
        <translation>Kortets etikett: </translation>
    </message>
    <message>
        <source>Manufacturer: </source>
        <translation>Tillverkare: </translation>
    </message>
    <message>
        <source>Serial number: </source>
        <translation>Serienummer: </translation>
    </message>
    <message>
        <source>Valid until: </source>
        <translation>Giltigt till: </translation>
    </message>
    <message>
        <source>Certificate chain:</source>
        <translation>Certifikatkedja:</translation>
    </message>
    <message>
        <source>  User&apos;s certificates:</source>
        <translation>  Användarens certifikat:</translation>
    </message>
    <message>
        <source>Authentication and encryption certificate</source>
        <translation>Autentiserings- och krypteringscertifikat</translation>
    </message>
    <message>
        <source>Signature certificate</source>
        <translation>Signeringscertifikat</translation>
    </message>
    <message>
        <source>&amp;Open</source>
        <translation>&amp;Öppna</translation>
    </message>
    <message>
        <source>&amp;Save As...</source>
        <translation>&amp;Spara som...</translation>
    </message>
    <message>
        <source>Save File</source>
        <translation>Spara fil</translation>
    </message>
    <message>
        <source>X.509 (*.der);;All Files (*)</source>
        <translation>X.509 (*.der);;Alla filer (*)</translation>
    </message>
    <message>
        <source>Failed to write certificate: &apos;%1&apos; into file: &apos;%2&apos;</source>
        <translation>Certifikatet &apos;%1&apos; kunde inte skrivas till filen &apos;%2&apos;</translation>
    </message>
    <message>
        <source>Failed to open certificate: &apos;%1</source>
        <translation>Certifikatet &apos;%1&apos; kunde inte öppnas</translation>
    </message>
</context>
<context>
    <name>SCSInterface</name>
    <message>
        <source>%1 digest:</source>
        <translation>%1-hashvärde:</translation>
    </message>
    <message>
        <source>Data that is not text (%1 bytes)</source>
        <translation>Data som inte är text (%1 byte)</translation>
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
    <name>SendErrorReportDialog</name>
    <message>
        <source>Velmora ID – Send Error Report</source>
        <translation>Velmora ID – Skicka felrapport</translation>
    </message>
    <message>
        <source>Performing login test..........</source>
        <translation>Inloggningstest pågår..........</translation>
    </message>
    <message>
        <source>Performing sign test..........</source>
        <translation>Signeringstest pågår..........</translation>
    </message>
    <message>
        <source>Sending error report..........</source>
        <translation>Felrapporten skickas..........</translation>
    </message>
    <message>
        <source>Save PDF</source>
        <translation>Spara PDF</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>Delete</source>
        <translation>Ta bort</translation>
    </message>
    <message>
        <source>Please give id for custom launch command.</source>
        <translation>Ange ett id för det egna startkommandot.</translation>
    </message>
    <message>
        <source>Please give title for custom launch command.</source>
        <translation>Ange en titel för det egna startkommandot.</translation>
    </message>
    <message>
        <source>Please give URL for custom launch command.</source>
        <translation>Ange en URL för det egna startkommandot.</translation>
    </message>
    <message>
        <source>Please give an https address for the update server.</source>
        <translation>Ange en https-adress för uppdateringsservern.</translation>
    </message>
    <message>
        <source>Access denied! </source>
        <translation>Åtkomst nekad! </translation>
    </message>
    <message>
        <source> Velmora ID needs administrator rights to register this protocol.</source>
        <translation> Velmora ID behöver administratörsbehörighet för att registrera det här protokollet.</translation>
    </message>
    <message>
        <source>Something went wrong while registering this protocol.</source>
        <translation>Något gick fel när protokollet registrerades.</translation>
    </message>
    <message>
        <source>Protocol lumosmartcardpost:// is registered successfully!</source>
        <translation>Protokollet lumosmartcardpost:// har registrerats!</translation>
    </message>
    <message>
        <source>Protocol lumosmartcard:// is registered successfully!</source>
        <translation>Protokollet lumosmartcard:// har registrerats!</translation>
    </message>
    <message>
        <source>Firefox configured succesfully for SCS. Restart required.</source>
        <translation>Firefox har konfigurerats för SCS. Firefox måste startas om.</translation>
    </message>
    <message>
        <source>Firefox configured succesfully for SCS.</source>
        <translation>Firefox har konfigurerats för SCS.</translation>
    </message>
    <message>
        <source>Firefox configuration requires password.</source>
        <translation>Konfigurationen av Firefox kräver lösenord.</translation>
    </message>
    <message>
        <source>Firefox configuration failed.</source>
        <translation>Konfigurationen av Firefox misslyckades.</translation>
    </message>
    <message>
        <source>Error log cleared successfully</source>
        <translation>Felloggen har tömts</translation>
    </message>
    <message>
        <source>Unable to clear error log</source>
        <translation>Felloggen kunde inte tömmas</translation>
    </message>
    <message>
        <source>Velmora ID – Settings</source>
        <translation>Velmora ID – Inställningar</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Språk</translation>
    </message>
    <message>
        <source>Notify when updates are available.</source>
        <translation>Meddela när uppdateringar är tillgängliga.</translation>
    </message>
    <message>
        <source>Notify when only partial connection to browser is available.</source>
        <translation>Meddela när endast en delvis anslutning till webbläsaren är tillgänglig.</translation>
    </message>
    <message>
        <source>Show &quot;Login to LUMO&quot; in popup menu.</source>
        <translation>Visa ”Logga in i LUMO -systemet” i menyn.</translation>
    </message>
    <message>
        <source>Start Velmora ID on boot.</source>
        <translation>Starta Velmora ID när datorn startar.</translation>
    </message>
    <message>
        <source>Allow logging.</source>
        <translation>Tillåt loggning.</translation>
    </message>
    <message>
        <source>Turn on debug logging.</source>
        <translation>Aktivera felsökningsloggning.</translation>
    </message>
    <message>
        <source>seconds to wait for reader and card to be inserted.</source>
        <translation>sekunder väntan på att läsare och kort ska anslutas.</translation>
    </message>
    <message>
        <source>automatic login retries (0–5).</source>
        <translation>automatiska nya inloggningsförsök (0–5).</translation>
    </message>
    <message>
        <source>Register lumosmartcard:// protocol</source>
        <translation>Registrera protokollet lumosmartcard://</translation>
    </message>
    <message>
        <source>Register lumosmartcardpost:// protocol</source>
        <translation>Registrera protokollet lumosmartcardpost://</translation>
    </message>
    <message>
        <source>Clear error log</source>
        <translation>Töm felloggen</translation>
    </message>
    <message>
        <source>Update server address:</source>
        <translation>Uppdateringsserverns adress:</translation>
    </message>
    <message>
        <source>Timestamp server address:</source>
        <translation>Tidsstämpelserverns adress:</translation>
    </message>
    <message>
        <source>Custom login command:</source>
        <translation>Eget inloggningskommando:</translation>
    </message>
    <message>
        <source>Custom launch commands</source>
        <translation>Egna startkommandon</translation>
    </message>
    <message>
        <source>Id</source>
        <translation>Id</translation>
    </message>
    <message>
        <source>Title</source>
        <translation>Titel</translation>
    </message>
    <message>
        <source>Command</source>
        <translation>Kommando</translation>
    </message>
    <message>
        <source>URL</source>
        <translation>URL</translation>
    </message>
    <message>
        <source>Add row</source>
        <translation>Lägg till rad</translation>
    </message>
    <message>
        <source>Set SCS server certificate as trusted in Firefox</source>
        <translation>Markera SCS-serverns certifikat som betrott i Firefox</translation>
    </message>
    <message>
        <source>Open SCS server certificate download page</source>
        <translation>Öppna nedladdningssidan för SCS-serverns certifikat</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Spara</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Avbryt</translation>
    </message>
    <message>
        <source>A custom launch command cannot contain the character &quot;%1&quot;.</source>
        <translation>Ett eget startkommando kan inte innehålla tecknet &quot;%1&quot;.</translation>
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
        <translation>Det gick inte att söka efter uppdateringar.</translation>
    </message>
    <message>
        <source>Velmora ID – Update</source>
        <translation>Velmora ID – Uppdatering</translation>
    </message>
    <message>
        <source>Update to version %1?</source>
        <translation>Vill du uppdatera till version %1?</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Nej</translation>
    </message>
    <message>
        <source>No updates available.</source>
        <translation>Inga uppdateringar är tillgängliga.</translation>
    </message>
    <message>
        <source>Update not found in server.</source>
        <translation>Uppdateringen hittades inte på servern.</translation>
    </message>
    <message>
        <source>Update download failed.</source>
        <translation>Nedladdningen av uppdateringen misslyckades.</translation>
    </message>
    <message>
        <source>Downloading Velmora ID update.</source>
        <translation>Uppdateringen av Velmora ID laddas ned.</translation>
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
