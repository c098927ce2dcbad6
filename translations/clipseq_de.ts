<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>ClipFolder</name>
    <message>
        <source>The settings file &quot;%1&quot; is not a regular file, so the clip folder will not be remembered for the next start.</source>
        <translation>Die Einstellungsdatei „%1“ ist keine gewöhnliche Datei, daher merkt sich das Programm den Clip-Ordner nicht für den nächsten Start.</translation>
    </message>
    <message>
        <source>Could not make the folder &quot;%1&quot;.</source>
        <translation>Der Ordner „%1“ konnte nicht angelegt werden.</translation>
    </message>
    <message>
        <source>Could not copy &quot;%1&quot;: %2.</source>
        <translation>„%1“ konnte nicht kopiert werden: %2.</translation>
    </message>
    <message>
        <source>Could not copy &quot;%1&quot;: it is neither a file nor a folder.</source>
        <translation>„%1“ konnte nicht kopiert werden: Es ist weder eine Datei noch ein Ordner.</translation>
    </message>
    <message>
        <source>The user has no data folder for a copy of the demo.</source>
        <translation>Für eine Kopie der Demo fehlt ein eigener Datenordner.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is there but is not a folder; it is left as it is.</source>
        <translation>„%1“ ist vorhanden, aber kein Ordner; es bleibt unverändert.</translation>
    </message>
    <message>
        <source>No demo folder came with the program.</source>
        <translation>Mit dem Programm wurde kein Demo-Ordner installiert.</translation>
    </message>
    <message>
        <source>Could not make a folder in &quot;%1&quot;: %2.</source>
        <translation>In „%1“ konnte kein Ordner angelegt werden: %2.</translation>
    </message>
    <message>
        <source>Could not put the copy of the demo at &quot;%1&quot;: %2.</source>
        <translation>Die Kopie der Demo konnte nicht unter „%1“ abgelegt werden: %2.</translation>
    </message>
    <message>
        <source>There is no folder &quot;%1&quot;.</source>
        <translation>Es gibt keinen Ordner „%1“.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a folder.</source>
        <translation>„%1“ ist kein Ordner.</translation>
    </message>
    <message>
        <source>Could not enter the folder &quot;%1&quot;: %2.</source>
        <translation>Der Ordner „%1“ lässt sich nicht öffnen: %2.</translation>
    </message>
    <message>
        <source>Could not remember the clip folder in &quot;%1&quot;.</source>
        <translation>Der Clip-Ordner konnte nicht in „%1“ gespeichert werden.</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>Also show in a window why FOLDER cannot be opened (for the desktop&apos;s menu, where nobody reads the error output).</source>
        <translation>Zusätzlich in einem Fenster zeigen, warum FOLDER nicht geöffnet werden kann (für das Anwendungsmenü, wo niemand die Fehlerausgabe liest).</translation>
    </message>
    <message>
        <source>The clip folder to work in.</source>
        <translation>Der Clip-Ordner, in dem gearbeitet wird.</translation>
    </message>
    <message>
        <source> Try &quot;clipseq --help&quot;.</source>
        <translation> Weitere Informationen mit „clipseq --help“.</translation>
    </message>
    <message>
        <source>One clip folder at most. Try &quot;clipseq --help&quot;.</source>
        <translation>Höchstens ein Clip-Ordner. Weitere Informationen mit „clipseq --help“.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not valid UTF-8; rename it.</source>
        <translation>„%1“ ist kein gültiges UTF-8; bitte umbenennen.</translation>
    </message>
    <message>
        <source>no graphical display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set). Start it from a desktop session.</source>
        <translation>keine grafische Anzeige für ein Fenster (weder DISPLAY noch WAYLAND_DISPLAY ist gesetzt). Bitte aus einer Desktop-Sitzung starten.</translation>
    </message>
    <message>
        <source>%1 The program works in &quot;%2&quot;.</source>
        <translation>%1 Das Programm arbeitet in „%2“.</translation>
    </message>
    <message>
        <source>Type a phrase and hear one sound clip per character.

The program works in a clip folder: its sounds/ folder holds the clips, its list.txt the
phrases. Without FOLDER it works in the folder it was started in when that has a sounds/
folder; else in the folder last opened; else in its own copy of the demo folder.

With --export it opens no window: it writes PHRASE as one WAV file, its clips taken from
FOLDER (the current folder without it).</source>
        <translation>Einen Satz eintippen und für jedes Zeichen einen Klang hören.

Das Programm arbeitet in einem Clip-Ordner: Dessen Ordner sounds/ enthält die Clips, dessen
list.txt die Sätze. Ohne FOLDER arbeitet es im Startordner, sofern dieser einen Ordner sounds/
hat; sonst im zuletzt geöffneten Ordner; sonst in seiner eigenen Kopie des Demo-Ordners.

Mit --export öffnet es kein Fenster: Es schreibt PHRASE als eine WAV-Datei, die Clips aus
FOLDER (ohne ihn aus dem aktuellen Ordner).</translation>
    </message>
    <message>
        <source>Write PHRASE to FILE as one WAV file (- for standard output).</source>
        <translation>PHRASE als eine WAV-Datei nach FILE schreiben (- für die Standardausgabe).</translation>
    </message>
    <message>
        <source>With --export: the pause between clips, as the interval field takes it (0: none).</source>
        <translation>Mit --export: die Pause zwischen den Clips, wie sie das Intervallfeld nimmt (0: keine).</translation>
    </message>
    <message>
        <source>With --export: &quot;played&quot; (as the window plays it, the default) or &quot;back-to-back&quot;.</source>
        <translation>Mit --export: „played“ (wie beim Abspielen im Fenster, Standard) oder „back-to-back“ (lückenlos).</translation>
    </message>
    <message>
        <source>--export takes [FOLDER] PHRASE. Try &quot;clipseq --help&quot;.</source>
        <translation>--export erwartet [FOLDER] PHRASE. Weitere Informationen mit „clipseq --help“.</translation>
    </message>
    <message>
        <source>--export needs a file name (- for standard output).</source>
        <translation>--export braucht einen Dateinamen (- für die Standardausgabe).</translation>
    </message>
    <message>
        <source>--pacing is &quot;played&quot; or &quot;back-to-back&quot;, not &quot;%1&quot;.</source>
        <translation>--pacing ist „played“ oder „back-to-back“, nicht „%1“.</translation>
    </message>
    <message>
        <source>Clip sequencer</source>
        <translation>Clip-Sequenzer</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not valid UTF-8.</source>
        <translation>„%1“ ist kein gültiges UTF-8.</translation>
    </message>
    <message>
        <source>With --export: the voice&apos;s pitch in semitones, -12 to 12 in tenths (0: the clips&apos; own).</source>
        <translation>Mit --export: die Tonhöhe der Stimme in Halbtönen, -12 bis 12 in Zehnteln (0: die eigene der Clips).</translation>
    </message>
    <message>
        <source>With --export: draw the offsets and the variants from N (0 to 18446744073709551615), so that every export of the phrase is the same; without it they are drawn anew.</source>
        <translation>Mit --export: die Schwankungen und Varianten aus N (0 bis 18446744073709551615) ziehen, sodass jeder Export der Phrase gleich ist; ohne sie werden sie jedes Mal neu gezogen.</translation>
    </message>
    <message>
        <source>--pitch is semitones from -12 to 12 with one decimal at most (as 3.5), not &quot;%1&quot;.</source>
        <translation>--pitch ist eine Zahl von Halbtönen zwischen -12 und 12 mit höchstens einer Nachkommastelle (etwa 3.5), nicht „%1“.</translation>
    </message>
    <message>
        <source>--variation is whole cents from 0 to 200, not &quot;%1&quot;.</source>
        <translation>--variation ist eine ganze Zahl von Cent zwischen 0 und 200, nicht „%1“.</translation>
    </message>
    <message>
        <source>--seed is a whole number from 0 to 18446744073709551615, not &quot;%1&quot;.</source>
        <translation>--seed ist eine ganze Zahl zwischen 0 und 18446744073709551615, nicht „%1“.</translation>
    </message>
    <message>
        <source>With --export: a random pitch offset for each clip, from -CENTS to +CENTS (0 to 200).</source>
        <translation>Mit --export: eine zufällige Schwankung der Tonhöhe jedes Clips, von -CENTS bis +CENTS (0 bis 200).</translation>
    </message>
    <message>
        <source>With --export: the pause after a space, in place of --pause there (0 to 32767).</source>
        <translation>Mit --export: die Pause nach einem Leerzeichen, dort anstelle von --pause (0 bis 32767).</translation>
    </message>
    <message>
        <source>With --export: the pause after punctuation (. , ; : ! ? and their forms in other scripts), in place of --pause there (0 to 32767).</source>
        <translation>Mit --export: die Pause nach Satzzeichen (. , ; : ! ? und ihre Formen in anderen Schriften), dort anstelle von --pause (0 bis 32767).</translation>
    </message>
    <message>
        <source>With --export: characters of PHRASE that sound no clip and take no time.</source>
        <translation>Mit --export: Zeichen in PHRASE, die keinen Clip spielen und keine Zeit brauchen.</translation>
    </message>
    <message>
        <source>--%1 is whole milliseconds from 0 to 32767, not &quot;%2&quot;.</source>
        <translation>--%1 ist eine ganze Zahl von Millisekunden von 0 bis 32767, nicht „%2“.</translation>
    </message>
    <message>
        <source>--pause, --pacing, --pitch, --variation, --seed, --word-pause, --punctuation-pause and --silent go with --export. Try &quot;clipseq --help&quot;.</source>
        <translation>--pause, --pacing, --pitch, --variation, --seed, --word-pause, --punctuation-pause und --silent gehören zu --export. Weitere Informationen mit „clipseq --help“.</translation>
    </message>
</context>
<context>
    <name>ExportDialog</name>
    <message>
        <source>Export Phrase</source>
        <translation>Satz exportieren</translation>
    </message>
    <message>
        <source>Channel</source>
        <translation>Kanal</translation>
    </message>
    <message>
        <source>Channel %1</source>
        <translation>Kanal %1</translation>
    </message>
    <message>
        <source>Pacing</source>
        <translation>Abstände</translation>
    </message>
    <message>
        <source>As played</source>
        <translation>Wie beim Abspielen</translation>
    </message>
    <message>
        <source>Back to back</source>
        <translation>Lückenlos</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>&amp;Browse…</source>
        <translation>Dur&amp;chsuchen …</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>Durchsuchen</translation>
    </message>
    <message>
        <source>&amp;Channel:</source>
        <translation>&amp;Kanal:</translation>
    </message>
    <message>
        <source>&amp;Pacing:</source>
        <translation>&amp;Abstände:</translation>
    </message>
    <message>
        <source>&amp;File:</source>
        <translation>&amp;Datei:</translation>
    </message>
    <message>
        <source>Export progress</source>
        <translation>Fortschritt des Exports</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Cancel export</source>
        <translation>Export abbrechen</translation>
    </message>
    <message>
        <source>&amp;Export</source>
        <translation>&amp;Exportieren</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Exportieren</translation>
    </message>
    <message>
        <source>Export Phrase To</source>
        <translation>Satz exportieren als</translation>
    </message>
    <message>
        <source>WAV files (*.wav)</source>
        <translation>WAV-Dateien (*.wav)</translation>
    </message>
    <message>
        <source>Choose the file to write.</source>
        <translation>Wählen Sie die Datei, die geschrieben werden soll.</translation>
    </message>
    <message>
        <source>Exporting…</source>
        <translation>Wird exportiert …</translation>
    </message>
    <message>
        <source>Exported to %1.</source>
        <translation>Exportiert nach %1.</translation>
    </message>
</context>
<context>
    <name>ExportTarget</name>
    <message>
        <source>Cannot write %1: %2. Nothing was written.</source>
        <translation>%1 kann nicht geschrieben werden: %2. Es wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>Standard output is closed. Nothing was written.</source>
        <translation>Die Standardausgabe ist geschlossen. Es wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>%1 has other hard links, which a new file would split off; it was left as it is. Export to another name.</source>
        <translation>%1 hat weitere harte Verknüpfungen, die eine neue Datei abtrennen würde; die Datei bleibt, wie sie ist. Exportieren Sie unter einem anderen Namen.</translation>
    </message>
    <message>
        <source>%1 is a FIFO that no program reads from. Nothing was written.</source>
        <translation>%1 ist ein FIFO, aus dem kein Programm liest. Es wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>it changed while it was opened</source>
        <translation>es hat sich beim Öffnen verändert</translation>
    </message>
    <message>
        <source>%1 is a folder. Nothing was written.</source>
        <translation>%1 ist ein Ordner. Es wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>%1 is a socket, which cannot be exported to. Nothing was written.</source>
        <translation>%1 ist ein Socket, in den sich nicht exportieren lässt. Es wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>%1 is a block device, which is never written to. Nothing was written.</source>
        <translation>%1 ist ein Blockgerät, auf das nie geschrieben wird. Es wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>it is no longer a single regular file</source>
        <translation>sie ist keine einzelne gewöhnliche Datei mehr</translation>
    </message>
    <message>
        <source>“%1”</source>
        <comment>a file name inside a message</comment>
        <translation>„%1“</translation>
    </message>
</context>
<context>
    <name>FolderFile</name>
    <message>
        <source>it is a link to “%1”, outside the clip folder</source>
        <translation>sie ist ein Verweis auf „%1“ außerhalb des Clip-Ordners</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Channels and playback</source>
        <translation>Kanäle und Wiedergabe</translation>
    </message>
    <message>
        <source>Phrase playing</source>
        <translation>Aktueller Satz</translation>
    </message>
    <message>
        <source>Character sounding</source>
        <translation>Aktuelles Zeichen</translation>
    </message>
    <message>
        <source>Position %1</source>
        <translation>Position %1</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Channel %1</source>
        <translation>Kanal %1</translation>
    </message>
    <message>
        <source>Phrase, channel %1</source>
        <translation>Satz, Kanal %1</translation>
    </message>
    <message>
        <source>Pause in milliseconds, channel %1</source>
        <translation>Pause in Millisekunden, Kanal %1</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <source>Add, channel %1</source>
        <translation>Hinzufügen, Kanal %1</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Save, channel %1</source>
        <translation>Speichern, Kanal %1</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;Open Clip Folder…</source>
        <translation>Clip-Ordner ö&amp;ffnen …</translation>
    </message>
    <message>
        <source>&amp;Exit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>Open Clip Folder</source>
        <translation>Clip-Ordner öffnen</translation>
    </message>
    <message>
        <source> The clip folder is still &quot;%1&quot;.</source>
        <translation> Der Clip-Ordner bleibt „%1“.</translation>
    </message>
    <message>
        <source>Clip folder: %1</source>
        <translation>Clip-Ordner: %1</translation>
    </message>
    <message>
        <source>The clip folder &quot;%1&quot; has no sounds/ folder, so every clip is silent. Choose a clip folder with File → Open Clip Folder… (Ctrl+O).</source>
        <translation>Der Clip-Ordner „%1“ hat keinen Ordner sounds/, daher bleibt jeder Clip stumm. Wählen Sie einen Clip-Ordner mit Datei → Clip-Ordner öffnen … (Strg+O).</translation>
    </message>
    <message>
        <source>The clip folder &quot;%1&quot; no longer exists, so the phrase list cannot be saved. The lists are as they were.</source>
        <translation>Den Clip-Ordner „%1“ gibt es nicht mehr, daher kann die Satzliste nicht gespeichert werden. Die Listen sind unverändert.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is a link to &quot;%2&quot;, outside the clip folder: nothing was saved, so that file stays as it is. Remove the link to save here.</source>
        <translation>„%1“ ist eine Verknüpfung auf „%2“ außerhalb des Clip-Ordners: Es wurde nichts gespeichert, die Datei bleibt, wie sie ist. Entfernen Sie die Verknüpfung, um hier zu speichern.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; was changed by another program since it was read here, so nothing was saved. Save again to replace it with this list.</source>
        <translation>„%1“ wurde seit dem Einlesen von einem anderen Programm geändert, daher wurde nichts gespeichert. Speichern Sie erneut, um die Datei durch diese Liste zu ersetzen.</translation>
    </message>
    <message>
        <source> Nothing was saved, so that list is not lost.</source>
        <translation> Es wurde nichts gespeichert, damit diese Liste nicht verloren geht.</translation>
    </message>
    <message>
        <source>The phrase list that could not be read whole is kept as &quot;%1&quot;.</source>
        <translation>Die Satzliste, die nicht vollständig gelesen werden konnte, liegt jetzt unter „%1“.</translation>
    </message>
    <message>
        <source> The lists are as they were.</source>
        <translation> Die Listen sind unverändert.</translation>
    </message>
    <message>
        <source> The lists start empty.</source>
        <translation> Die Listen sind zunächst leer.</translation>
    </message>
    <message>
        <source> The next Save will not replace that file: it first renames it aside (to %1.unreadable or the next free name) and says where.</source>
        <translation> Das nächste Speichern ersetzt diese Datei nicht: Es benennt sie zuerst um (in %1.unreadable oder den nächsten freien Namen) und sagt, wohin.</translation>
    </message>
    <message>
        <source>E&amp;xport Phrase…</source>
        <translation>Satz e&amp;xportieren …</translation>
    </message>
    <message>
        <source>Sound plays through PipeWire&apos;s own output, as CLIPSEQ_SINK asks.</source>
        <translation>Die Tonausgabe läuft über PipeWires eigene Ausgabe, wie CLIPSEQ_SINK es verlangt.</translation>
    </message>
    <message>
        <source>Sound plays through the PulseAudio output, as CLIPSEQ_SINK asks.</source>
        <translation>Die Tonausgabe läuft über PulseAudio, wie CLIPSEQ_SINK es verlangt.</translation>
    </message>
    <message>
        <source>Sound plays through the PulseAudio output: CLIPSEQ_SINK asks for PipeWire&apos;s own, but no PipeWire daemon answers.</source>
        <translation>Die Tonausgabe läuft über PulseAudio: CLIPSEQ_SINK verlangt PipeWires eigene Ausgabe, aber kein PipeWire-Dienst antwortet.</translation>
    </message>
    <message>
        <source>Sound plays through the PulseAudio output, as PULSE_SERVER names its server.</source>
        <translation>Die Tonausgabe läuft über PulseAudio, da PULSE_SERVER dessen Server nennt.</translation>
    </message>
    <message>
        <source>Sound plays through PipeWire&apos;s own output: its daemon answers.</source>
        <translation>Die Tonausgabe läuft über PipeWires eigene Ausgabe: Der PipeWire-Dienst antwortet.</translation>
    </message>
    <message>
        <source>Sound plays through the PulseAudio output: no PipeWire daemon answers.</source>
        <translation>Die Tonausgabe läuft über PulseAudio: Kein PipeWire-Dienst antwortet.</translation>
    </message>
    <message>
        <source>PipeWire&apos;s own output failed, so sound plays through the PulseAudio output from now on.</source>
        <translation>PipeWires eigene Ausgabe ist ausgefallen; die Tonausgabe läuft ab jetzt über PulseAudio.</translation>
    </message>
    <message>
        <source>CLIPSEQ_SINK=&quot;%1&quot; names no output (pulse or pipewire), so it is passed over.</source>
        <translation>CLIPSEQ_SINK=„%1“ nennt keine Ausgabe (pulse oder pipewire) und wird ignoriert.</translation>
    </message>
    <message numerus="yes">
        <source>Saved %n phrases in &quot;%1&quot;.</source>
        <translation>
            <numerusform>%n Satz in „%1“ gespeichert.</numerusform>
            <numerusform>%n Sätze in „%1“ gespeichert.</numerusform>
        </translation>
    </message>
    <message>
        <source> The lists hold the phrases just saved.</source>
        <translation> Die Listen enthalten die soeben gespeicherten Sätze.</translation>
    </message>
    <message>
        <source>Vo&amp;ices…</source>
        <translation>&amp;Stimmen …</translation>
    </message>
</context>
<context>
    <name>PhraseExporter</name>
    <message>
        <source>The pause must be a whole number of milliseconds, at most 32767 (0 for no pause).</source>
        <translation>Die Pause muss eine ganze Zahl von Millisekunden sein, höchstens 32767 (0 für keine Pause).</translation>
    </message>
    <message>
        <source>The phrase is empty: there is nothing to export.</source>
        <translation>Der Satz ist leer: Es gibt nichts zu exportieren.</translation>
    </message>
    <message>
        <source>The queue has room for %1 clips; this phrase has %2 characters.</source>
        <translation>Die Warteschlange hat Platz für %1 Clips; dieser Satz hat %2 Zeichen.</translation>
    </message>
    <message>
        <source>The export was cancelled; nothing was written.</source>
        <translation>Der Export wurde abgebrochen; es wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>No character of the phrase has a clip in %1.</source>
        <translation>Kein Zeichen des Satzes hat einen Clip in %1.</translation>
    </message>
    <message>
        <source>Writing to standard output failed part way (%1); the stream is cut.</source>
        <translation>Das Schreiben auf die Standardausgabe ist unterwegs fehlgeschlagen (%1); die Ausgabe ist unvollständig.</translation>
    </message>
    <message>
        <source>Cannot write %1: %2. Nothing was written.</source>
        <translation>%1 kann nicht geschrieben werden: %2. Es wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>%1 changed while the phrase was exported.</source>
        <translation>%1 hat sich während des Exports geändert.</translation>
    </message>
    <message>
        <source>The resampler cannot convert %1.</source>
        <translation>Der Abtastratenwandler kann %1 nicht umwandeln.</translation>
    </message>
    <message>
        <source>%1 is not a regular file (a pipe, device or folder); nothing was written.</source>
        <translation>%1 ist keine gewöhnliche Datei (sondern eine Pipe, ein Gerät oder ein Ordner); es wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>%1 cannot be opened: symbolic links on its way lead round in a loop; nothing was written.</source>
        <translation>%1 lässt sich nicht öffnen, weil symbolische Verknüpfungen auf dem Weg dorthin im Kreis führen; es wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>%1 cannot be read (check its permissions); nothing was written.</source>
        <translation>%1 lässt sich nicht lesen (bitte die Zugriffsrechte prüfen); es wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>%1 is too large to be a clip (%2 bytes, the limit is %3); nothing was written.</source>
        <translation>%1 ist zu groß für einen Clip (%2&#xa0;Byte bei einer Grenze von %3); es wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>%1 is not a WAV clip; nothing was written.</source>
        <translation>%1 ist kein WAV-Clip; es wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>The export was cancelled; the stream is cut.</source>
        <translation>Der Export wurde abgebrochen; der Datenstrom ist abgeschnitten.</translation>
    </message>
    <message>
        <source>No character of the phrase has a clip in %1: no FOLDER was given, so the clips were looked for in the current folder.</source>
        <translation>Kein Zeichen des Satzes hat einen Clip in %1: Es wurde kein FOLDER angegeben, daher wurden die Clips im aktuellen Ordner gesucht.</translation>
    </message>
    <message>
        <source>%1 at %2 Hz cannot be converted to %3 Hz, the rate of another clip: an export converts rates at most %4 times apart. Nothing was written.</source>
        <translation>%1 mit %2&#xa0;Hz lässt sich nicht auf %3&#xa0;Hz, die Rate eines anderen Clips, umrechnen: Ein Export wandelt nur Raten um, die höchstens um das %4-Fache auseinanderliegen. Es wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>The export would take %L1 bytes, more than the %L2 a WAV file can hold; nothing was written. Use a shorter pause or phrase.</source>
        <translation>Der Export bräuchte %L1&#xa0;Byte, mehr als die %L2, die eine WAV-Datei fassen kann; es wurde nichts geschrieben. Wählen Sie eine kürzere Pause oder einen kürzeren Satz.</translation>
    </message>
    <message>
        <source>Writing to %1 failed part way (%2); the stream is cut.</source>
        <translation>Das Schreiben nach %1 ist mittendrin gescheitert (%2); der Datenstrom ist abgeschnitten.</translation>
    </message>
    <message>
        <source>%1 has a format that cannot be exported (format %2, channels: %3, bits: %4, block align: %5, rate: %6 Hz); nothing was written.</source>
        <translation>%1 hat ein Format, das sich nicht exportieren lässt (Format %2, Kanäle: %3, Bits: %4, Blockausrichtung: %5, Rate: %6&#xa0;Hz); es wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>The clips together need a format no WAV file can describe (channels: %1, bits: %2, rate: %3 Hz); nothing was written.</source>
        <translation>Die Clips zusammen bräuchten ein Format, das keine WAV-Datei beschreiben kann (Kanäle: %1, Bits: %2, Rate: %3&#xa0;Hz); es wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>The pitch must be from %1 to %2 semitones and the variation from 0 to %3 cents.</source>
        <translation>Die Tonhöhe muss zwischen %1 und %2 Halbtönen liegen und die Schwankung zwischen 0 und %3 Cent.</translation>
    </message>
</context>
<context>
    <name>PhraseFile</name>
    <message>
        <source>Could not read the phrase list &quot;%1&quot;: %2.</source>
        <translation>Die Satzliste „%1“ konnte nicht gelesen werden: %2.</translation>
    </message>
    <message>
        <source>it is a link to &quot;%1&quot;, outside the clip folder, so it is not read</source>
        <translation>Sie ist eine Verknüpfung auf „%1“ außerhalb des Clip-Ordners und wird daher nicht gelesen</translation>
    </message>
    <message>
        <source>it is not a regular file (a pipe, device or folder)</source>
        <translation>Sie ist keine gewöhnliche Datei (sondern eine Pipe, ein Gerät oder ein Ordner)</translation>
    </message>
    <message>
        <source>The phrase list &quot;%1&quot; is larger than the program takes (%2 phrases of up to %3 characters, %4 MiB in all): only its first %5 phrases are loaded, longer ones cut.</source>
        <translation>Die Satzliste „%1“ ist größer, als das Programm verarbeitet (%2 Sätze mit bis zu %3 Zeichen, insgesamt %4&#xa0;MiB): Nur die ersten %5 Sätze werden geladen, längere gekürzt.</translation>
    </message>
    <message>
        <source>Could not save the phrase list &quot;%1&quot;: %2. The file on disk was not changed.</source>
        <translation>Die Satzliste „%1“ konnte nicht gespeichert werden: %2. Die Datei auf dem Datenträger ist unverändert.</translation>
    </message>
    <message>
        <source>it is a link to &quot;%1&quot;, outside the clip folder</source>
        <translation>Sie ist eine Verknüpfung auf „%1“ außerhalb des Clip-Ordners</translation>
    </message>
    <message>
        <source>the list is larger than %1 MiB, more than the program reads back</source>
        <translation>Die Liste ist größer als %1&#xa0;MiB, mehr als das Programm wieder einliest</translation>
    </message>
    <message>
        <source>&quot;%1&quot; to &quot;%1-%2&quot; are all taken</source>
        <translation>„%1“ bis „%1-%2“ sind alle vergeben</translation>
    </message>
    <message>
        <source>Could not move the unreadable phrase list &quot;%1&quot; aside: %2.</source>
        <translation>Die unlesbare Satzliste „%1“ konnte nicht umbenannt werden: %2.</translation>
    </message>
</context>
<context>
    <name>PictureWindow</name>
    <message>
        <source>Photograph</source>
        <translation>Foto</translation>
    </message>
</context>
<context>
    <name>Sequencer</name>
    <message>
        <source>The pause must be a whole number of milliseconds, at most 32767 (0 for no pause). Nothing was added.</source>
        <translation>Die Pause muss eine ganze Zahl von Millisekunden sein, höchstens 32767 (0 für keine Pause). Es wurde nichts hinzugefügt.</translation>
    </message>
    <message>
        <source>No sound output: the sound server (PipeWire or PulseAudio) cannot be reached. Clips are skipped in silence until it answers.</source>
        <translation>Keine Tonausgabe: Der Soundserver (PipeWire oder PulseAudio) ist nicht erreichbar. Bis er antwortet, werden Clips stumm übersprungen.</translation>
    </message>
    <message>
        <source>No sound output: the sound server answers, but has no output to play on (or none of the name PULSE_SINK asks for). Clips are skipped in silence until there is one.</source>
        <translation>Keine Tonausgabe: Der Soundserver antwortet, hat aber keine Ausgabe zum Abspielen (oder keine mit dem Namen, den PULSE_SINK verlangt). Bis es eine gibt, werden Clips stumm übersprungen.</translation>
    </message>
    <message numerus="yes">
        <source>The queue has room for %n more clips.</source>
        <translation>
            <numerusform>Die Warteschlange hat noch Platz für %n Clip.</numerusform>
            <numerusform>Die Warteschlange hat noch Platz für %n Clips.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>This phrase has %n characters, so nothing was added.</source>
        <translation>
            <numerusform>Dieser Satz hat %n Zeichen, daher wurde nichts hinzugefügt.</numerusform>
            <numerusform>Dieser Satz hat %n Zeichen, daher wurde nichts hinzugefügt.</numerusform>
        </translation>
    </message>
    <message>
        <source>The clip folder &quot;%1&quot; no longer exists, so every clip is silent.</source>
        <translation>Den Clip-Ordner „%1“ gibt es nicht mehr, daher bleibt jeder Clip stumm.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a regular file (a pipe, device or folder), so its clip is silent.</source>
        <translation>„%1“ ist keine gewöhnliche Datei (sondern eine Pipe, ein Gerät oder ein Ordner), daher bleibt der Clip stumm.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; cannot be opened: symbolic links on its way lead round in a loop, so its clip is silent.</source>
        <translation>„%1“ lässt sich nicht öffnen: Symbolische Verknüpfungen auf dem Weg dorthin bilden eine Schleife, daher bleibt der Clip stumm.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; cannot be read (check its permissions), so its clip is silent.</source>
        <translation>„%1“ lässt sich nicht lesen (prüfen Sie die Zugriffsrechte), daher bleibt der Clip stumm.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is too large to play: %2 MiB, the limit is %3 MiB, so it is silent.</source>
        <translation>„%1“ ist zu groß zum Abspielen: %2&#xa0;MiB, die Grenze liegt bei %3&#xa0;MiB, daher bleibt der Clip stumm.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a WAV clip, so it is silent.</source>
        <translation>„%1“ ist kein WAV-Clip, daher bleibt er stumm.</translation>
    </message>
    <message numerus="yes">
        <source>The sound output refuses the format of &quot;%1&quot; (format %2, %3-bit, %n channels, %4 Hz), so it is silent.</source>
        <translation>
            <numerusform>Die Tonausgabe lehnt das Format von „%1“ ab (Format %2, %3&#xa0;Bit, %n Kanal, %4&#xa0;Hz), daher bleibt der Clip stumm.</numerusform>
            <numerusform>Die Tonausgabe lehnt das Format von „%1“ ab (Format %2, %3&#xa0;Bit, %n Kanäle, %4&#xa0;Hz), daher bleibt der Clip stumm.</numerusform>
        </translation>
    </message>
    <message>
        <source>The sound output could not play &quot;%1&quot; (%2), so it is silent.</source>
        <translation>Die Tonausgabe konnte „%1“ nicht abspielen (%2), daher bleibt der Clip stumm.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; has a format no sound output can play (channels: %2, bits: %3, block align: %4, rate: %5 Hz), so it is silent.</source>
        <translation>„%1“ hat ein Format, das keine Tonausgabe abspielen kann (Kanäle: %2, Bits: %3, Blockausrichtung: %4, Rate: %5&#xa0;Hz), daher bleibt er stumm.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; cannot be converted to its voice&apos;s pitch (its rate or length is out of reach), so it plays at its own.</source>
        <translation>„%1“ kann nicht in die Tonhöhe seiner Stimme umgerechnet werden (seine Rate oder Länge liegt außer Reichweite), daher klingt er in seiner eigenen.</translation>
    </message>
</context>
<context>
    <name>VoiceDialog</name>
    <message>
        <source>Voices</source>
        <translation>Stimmen</translation>
    </message>
    <message>
        <source>&amp;Pitch:</source>
        <translation>&amp;Tonhöhe:</translation>
    </message>
    <message>
        <source>Va&amp;riation:</source>
        <translation>Va&amp;riation:</translation>
    </message>
    <message>
        <source>&amp;Seed:</source>
        <translation>&amp;Startwert:</translation>
    </message>
    <message>
        <source>With a seed a phrase draws the same variation and variants each time it is added; empty, the draws are new at each Add.</source>
        <translation>Mit einem Startwert zieht ein Satz bei jedem Hinzufügen dieselbe Variation und dieselben Varianten; leer wird bei jedem Hinzufügen neu gezogen.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Channel &amp;%1</source>
        <translation>Kanal &amp;%1</translation>
    </message>
    <message>
        <source>Pitch, channel %1</source>
        <translation>Tonhöhe, Kanal %1</translation>
    </message>
    <message>
        <source>In semitones, from -12 to 12 in tenths</source>
        <translation>In Halbtönen, von -12 bis 12 in Zehnteln</translation>
    </message>
    <message>
        <source>&#xa0;st</source>
        <translation>&#xa0;HT</translation>
    </message>
    <message>
        <source>Variation, channel %1</source>
        <translation>Variation, Kanal %1</translation>
    </message>
    <message>
        <source>Each clip&apos;s pitch varies by up to this many cents either way</source>
        <translation>Die Tonhöhe jedes Clips weicht um bis zu so viele Cent nach oben oder unten ab</translation>
    </message>
    <message>
        <source>Seed, channel %1</source>
        <translation>Startwert, Kanal %1</translation>
    </message>
    <message>
        <source>Empty: new draws at each Add</source>
        <translation>Leer: bei jedem Hinzufügen neu gezogen</translation>
    </message>
    <message>
        <source>New at each Add</source>
        <translation>Jedes Mal neu</translation>
    </message>
    <message>
        <source>Kept in %1</source>
        <translation>Gespeichert in %1</translation>
    </message>
    <message>
        <source>A seed is a whole number from 0 to %1, so channel %2 keeps its seed.</source>
        <translation>Ein Startwert ist eine ganze Zahl von 0 bis %1; Kanal %2 behält seinen Startwert.</translation>
    </message>
    <message>
        <source>&#xa0;cents</source>
        <translation>&#xa0;Cent</translation>
    </message>
    <message>
        <source>P&amp;acing:</source>
        <translation>&amp;Abstände:</translation>
    </message>
    <message>
        <source>As played: each clip at the first tick after the one before has ended. Back to back: each clip right after the one before. Then the pause.</source>
        <translation>Wie beim Abspielen: jeder Clip beim ersten Takt, nachdem der vorige geendet hat. Lückenlos: jeder Clip direkt nach dem vorigen. Danach die Pause.</translation>
    </message>
    <message>
        <source>&amp;Word pause:</source>
        <translation>Pause nach &amp;Wort:</translation>
    </message>
    <message>
        <source>The pause after a space, in place of the channel&apos;s pause there; empty, the channel&apos;s pause.</source>
        <translation>Die Pause nach einem Leerzeichen, dort anstelle der Pause des Kanals; leer: die Pause des Kanals.</translation>
    </message>
    <message>
        <source>P&amp;unctuation pause:</source>
        <translation>Pause nach Satz&amp;zeichen:</translation>
    </message>
    <message>
        <source>The pause after . , ; : ! ? … and their forms in other scripts, in place of the channel&apos;s pause there; empty, the channel&apos;s pause.</source>
        <translation>Die Pause nach . , ; : ! ? … und ihren Formen in anderen Schriften, dort anstelle der Pause des Kanals; leer: die Pause des Kanals.</translation>
    </message>
    <message>
        <source>Si&amp;lent characters:</source>
        <translation>&amp;Lautlose Zeichen:</translation>
    </message>
    <message>
        <source>Characters that sound no clip and take no time, as a space between words.</source>
        <translation>Zeichen, die keinen Clip spielen und keine Zeit brauchen, etwa ein Leerzeichen zwischen Wörtern.</translation>
    </message>
    <message>
        <source>Pacing, channel %1</source>
        <translation>Abstände, Kanal %1</translation>
    </message>
    <message>
        <source>As played</source>
        <translation>Wie beim Abspielen</translation>
    </message>
    <message>
        <source>Back to back</source>
        <translation>Lückenlos</translation>
    </message>
    <message>
        <source>Channel&apos;s pause</source>
        <translation>Pause des Kanals</translation>
    </message>
    <message>
        <source>Word pause, channel %1</source>
        <translation>Pause nach Wort, Kanal %1</translation>
    </message>
    <message>
        <source>Milliseconds after a space, 0 to 32767; empty: the channel&apos;s pause</source>
        <translation>Millisekunden nach einem Leerzeichen, 0 bis 32767; leer: die Pause des Kanals</translation>
    </message>
    <message>
        <source>Punctuation pause, channel %1</source>
        <translation>Pause nach Satzzeichen, Kanal %1</translation>
    </message>
    <message>
        <source>Milliseconds after punctuation, 0 to 32767; empty: the channel&apos;s pause</source>
        <translation>Millisekunden nach Satzzeichen, 0 bis 32767; leer: die Pause des Kanals</translation>
    </message>
    <message>
        <source>Silent characters, channel %1</source>
        <translation>Lautlose Zeichen, Kanal %1</translation>
    </message>
    <message>
        <source>Each character typed here, a space too, is silent: it takes its place in the queue but sounds no clip and takes no time. Empty: every character sounds.</source>
        <translation>Jedes hier eingegebene Zeichen, auch ein Leerzeichen, ist lautlos: Es belegt seinen Platz in der Warteschlange, spielt aber keinen Clip und braucht keine Zeit. Leer: Jedes Zeichen erklingt.</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <source>A word pause is 0 to %1 milliseconds, so channel %2 keeps its word pause.</source>
        <translation>Eine Pause nach Wort dauert 0 bis %1&#xa0;Millisekunden; Kanal %2 behält seine Pause nach Wort.</translation>
    </message>
    <message>
        <source>A punctuation pause is 0 to %1 milliseconds, so channel %2 keeps its punctuation pause.</source>
        <translation>Eine Pause nach Satzzeichen dauert 0 bis %1&#xa0;Millisekunden; Kanal %2 behält seine Pause nach Satzzeichen.</translation>
    </message>
    <message>
        <source>space</source>
        <translation>Leerzeichen</translation>
    </message>
    <message>
        <source>Silent: %1</source>
        <translation>Lautlos: %1</translation>
    </message>
</context>
<context>
    <name>VoiceFile</name>
    <message>
        <source>line %1 names no channel (c1 to c%2)</source>
        <translation>Zeile %1 nennt keinen Kanal (c1 bis c%2)</translation>
    </message>
    <message>
        <source>line %1 sets channel %2 a second time</source>
        <translation>Zeile %1 legt Kanal %2 ein zweites Mal fest</translation>
    </message>
    <message>
        <source>line %1: “%2” is no setting of a voice</source>
        <translation>Zeile %1: „%2“ ist keine Einstellung einer Stimme</translation>
    </message>
    <message>
        <source>line %1 sets %2 twice</source>
        <translation>Zeile %1 legt %2 zweimal fest</translation>
    </message>
    <message>
        <source>line %1: the pitch must be from -12 to 12 semitones, in tenths at most</source>
        <translation>Zeile %1: Die Tonhöhe muss zwischen -12 und 12 Halbtönen liegen, höchstens in Zehnteln</translation>
    </message>
    <message>
        <source>line %1: the variation must be a whole number of cents from 0 to 200</source>
        <translation>Zeile %1: Die Schwankung muss eine ganze Zahl von Cent zwischen 0 und 200 sein</translation>
    </message>
    <message>
        <source>line %1: the seed must be a whole number from 0 to 18446744073709551615</source>
        <translation>Zeile %1: Der Startwert muss eine ganze Zahl zwischen 0 und 18446744073709551615 sein</translation>
    </message>
    <message>
        <source>line %1: the pacing must be played or back-to-back</source>
        <translation>Zeile %1: pacing muss played oder back-to-back sein</translation>
    </message>
    <message>
        <source>line %1: %2 must be a whole number of milliseconds from 0 to 32767</source>
        <translation>Zeile %1: %2 muss eine ganze Zahl von Millisekunden von 0 bis 32767 sein</translation>
    </message>
    <message>
        <source>line %1: the silent characters must be UTF-8, percent-encoded where need be, one character between commas</source>
        <translation>Zeile %1: Die lautlosen Zeichen müssen UTF-8 sein, wo nötig prozentkodiert, ein Zeichen zwischen zwei Kommas</translation>
    </message>
</context>
<context>
    <name>VoiceStore</name>
    <message>
        <source> Every channel plays with the default voice; the next change of a voice first moves that file aside (to %1%2 or the next free name).</source>
        <translation> Alle Kanäle spielen mit der Standardstimme; die nächste Änderung einer Stimme legt diese Datei zuerst beiseite (als %1%2 oder unter dem nächsten freien Namen).</translation>
    </message>
    <message>
        <source>“%1” is a link to “%2”, outside the clip folder, so it is not read and no voice is saved there. Every channel plays with the default voice.</source>
        <translation>„%1“ ist ein Verweis auf „%2“ außerhalb des Clip-Ordners, wird daher nicht gelesen, und dort wird keine Stimme gesichert. Alle Kanäle spielen mit der Standardstimme.</translation>
    </message>
    <message>
        <source>it is not a regular file (a pipe, device or folder)</source>
        <translation>sie ist keine gewöhnliche Datei (sondern eine Pipe, ein Gerät oder ein Ordner)</translation>
    </message>
    <message>
        <source>it is larger than %1 KiB</source>
        <translation>sie ist größer als %1 KiB</translation>
    </message>
    <message>
        <source>The voices in “%1” cannot be used: %2.</source>
        <translation>Die Stimmen in „%1“ können nicht verwendet werden: %2.</translation>
    </message>
    <message>
        <source>Could not read the voices “%1”: %2.</source>
        <translation>Die Stimmendatei „%1“ konnte nicht gelesen werden: %2.</translation>
    </message>
    <message>
        <source>A voice&apos;s pitch is from -12 to 12 semitones and its variation from 0 to 200 cents; the voice was not changed.</source>
        <translation>Die Tonhöhe einer Stimme liegt zwischen -12 und 12 Halbtönen, ihre Schwankung zwischen 0 und 200 Cent; die Stimme wurde nicht geändert.</translation>
    </message>
    <message>
        <source> The voices hold until the program ends.</source>
        <translation> Die Stimmen gelten bis zum Ende des Programms.</translation>
    </message>
    <message>
        <source>“%1” was changed by another program since it was read here, so the voices were not saved. The next change of a voice replaces it.</source>
        <translation>„%1“ wurde von einem anderen Programm geändert, seit es hier gelesen wurde; die Stimmen wurden daher nicht gesichert. Die nächste Änderung einer Stimme ersetzt die Datei.</translation>
    </message>
    <message>
        <source>“%1%2” to “%1%2-%3” are all taken</source>
        <translation>„%1%2“ bis „%1%2-%3“ sind alle vergeben</translation>
    </message>
    <message>
        <source>Could not move the voices “%1” aside: %2. Nothing was saved, so that file is not lost.</source>
        <translation>Die Stimmendatei „%1“ konnte nicht beiseitegelegt werden: %2. Es wurde nichts gesichert, die Datei geht also nicht verloren.</translation>
    </message>
    <message>
        <source>The voices that could not be used are kept as “%1”.</source>
        <translation>Die Stimmen, die nicht verwendet werden konnten, sind als „%1“ aufbewahrt.</translation>
    </message>
    <message>
        <source>Could not save the voices to “%1”: %2.</source>
        <translation>Die Stimmen konnten nicht in „%1“ gesichert werden: %2.</translation>
    </message>
</context>
</TS>
