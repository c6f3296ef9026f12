<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sv_SE">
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
        <source>Card's PUK code is locked!</source>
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
