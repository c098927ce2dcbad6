<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>MainWindow</name>
    <message numerus="yes">
        <source>Saved %n phrases in &quot;%1&quot;.</source>
        <translation>
            <numerusform>Saved %n phrase in &quot;%1&quot;.</numerusform>
            <numerusform>Saved %n phrases in &quot;%1&quot;.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Sequencer</name>
    <message numerus="yes">
        <source>The queue has room for %n more clips.</source>
        <translation>
            <numerusform>The queue has room for %n more clip.</numerusform>
            <numerusform>The queue has room for %n more clips.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>This phrase has %n characters, so nothing was added.</source>
        <translation>
            <numerusform>This phrase has %n character, so nothing was added.</numerusform>
            <numerusform>This phrase has %n characters, so nothing was added.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>The sound output refuses the format of &quot;%1&quot; (format %2, %3-bit, %n channels, %4 Hz), so it is silent.</source>
        <translation>
            <numerusform>The sound output refuses the format of &quot;%1&quot; (format %2, %3-bit, %n channel, %4&#xa0;Hz), so it is silent.</numerusform>
            <numerusform>The sound output refuses the format of &quot;%1&quot; (format %2, %3-bit, %n channels, %4&#xa0;Hz), so it is silent.</numerusform>
        </translation>
    </message>
</context>
</TS>
