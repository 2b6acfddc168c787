<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<!-- Words of Qt's standard dialogs that its own Chinese translation lacks or
     leaves in English, and the names of font styles as the font dialog shows
     them. -->
<context>
    <name>QAbstractFileIconProvider</name>
    <message>
        <source>Drive</source>
        <translation>驱动器</translation>
    </message>
    <message>
        <source>File</source>
        <translation>文件</translation>
    </message>
    <message>
        <source>Folder</source>
        <comment>All other platforms</comment>
        <translation>文件夹</translation>
    </message>
    <message>
        <source>Shortcut</source>
        <comment>All other platforms</comment>
        <translation>快捷方式</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>未知</translation>
    </message>
</context>
<context>
    <name>QColorDialog</name>
    <message>
        <source>&amp;HTML:</source>
        <translation>颜色代码(&amp;H)：</translation>
    </message>
</context>
<context>
    <name>FontDialog</name>
    <!-- The sample text of the font dialog. -->
    <message>
        <source>AaBbYyZz</source>
        <translation>中文范例 AaBbYyZz</translation>
    </message>
</context>
<context>
    <name>FontStyle</name>
    <!-- A style name not listed whole is shown word by word, its first word
         (a width such as Condensed) before the rest. -->
    <message>
        <source>Regular</source>
        <translation>常规</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>常规</translation>
    </message>
    <message>
        <source>Book</source>
        <translation>常规</translation>
    </message>
    <message>
        <source>Roman</source>
        <translation>常规</translation>
    </message>
    <message>
        <source>Plain</source>
        <translation>常规</translation>
    </message>
    <message>
        <source>Italic</source>
        <translation>斜体</translation>
    </message>
    <message>
        <source>Oblique</source>
        <translation>倾斜</translation>
    </message>
    <message>
        <source>Bold</source>
        <translation>粗体</translation>
    </message>
    <message>
        <source>Bold Italic</source>
        <translation>粗斜体</translation>
    </message>
    <message>
        <source>Bold Oblique</source>
        <translation>粗倾斜</translation>
    </message>
    <message>
        <source>Book Italic</source>
        <translation>斜体</translation>
    </message>
    <message>
        <source>Book Oblique</source>
        <translation>倾斜</translation>
    </message>
    <message>
        <source>Regular Italic</source>
        <translation>斜体</translation>
    </message>
    <message>
        <source>Regular Oblique</source>
        <translation>倾斜</translation>
    </message>
    <message>
        <source>Roman Italic</source>
        <translation>斜体</translation>
    </message>
    <message>
        <source>Thin</source>
        <translation>极细</translation>
    </message>
    <message>
        <source>Hairline</source>
        <translation>极细</translation>
    </message>
    <message>
        <source>ExtraLight</source>
        <translation>特细</translation>
    </message>
    <message>
        <source>Extra Light</source>
        <translation>特细</translation>
    </message>
    <message>
        <source>UltraLight</source>
        <translation>特细</translation>
    </message>
    <message>
        <source>Ultra Light</source>
        <translation>特细</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>细体</translation>
    </message>
    <message>
        <source>Light Italic</source>
        <translation>细斜体</translation>
    </message>
    <message>
        <source>Light Oblique</source>
        <translation>细倾斜</translation>
    </message>
    <message>
        <source>DemiLight</source>
        <translation>半细</translation>
    </message>
    <message>
        <source>Demi Light</source>
        <translation>半细</translation>
    </message>
    <message>
        <source>SemiLight</source>
        <translation>半细</translation>
    </message>
    <message>
        <source>Semi Light</source>
        <translation>半细</translation>
    </message>
    <message>
        <source>Medium</source>
        <translation>中等</translation>
    </message>
    <message>
        <source>Medium Italic</source>
        <translation>中等斜体</translation>
    </message>
    <message>
        <source>Medium Oblique</source>
        <translation>中等倾斜</translation>
    </message>
    <message>
        <source>Demi</source>
        <translation>半粗</translation>
    </message>
    <message>
        <source>DemiBold</source>
        <translation>半粗</translation>
    </message>
    <message>
        <source>Demi Bold</source>
        <translation>半粗</translation>
    </message>
    <message>
        <source>SemiBold</source>
        <translation>半粗</translation>
    </message>
    <message>
        <source>Semi Bold</source>
        <translation>半粗</translation>
    </message>
    <message>
        <source>Semibold</source>
        <translation>半粗</translation>
    </message>
    <message>
        <source>Demi Italic</source>
        <translation>半粗斜体</translation>
    </message>
    <message>
        <source>Demi Oblique</source>
        <translation>半粗倾斜</translation>
    </message>
    <message>
        <source>DemiBold Italic</source>
        <translation>半粗斜体</translation>
    </message>
    <message>
        <source>SemiBold Italic</source>
        <translation>半粗斜体</translation>
    </message>
    <message>
        <source>ExtraBold</source>
        <translation>特粗</translation>
    </message>
    <message>
        <source>Extra Bold</source>
        <translation>特粗</translation>
    </message>
    <message>
        <source>UltraBold</source>
        <translation>特粗</translation>
    </message>
    <message>
        <source>Ultra Bold</source>
        <translation>特粗</translation>
    </message>
    <message>
        <source>Black</source>
        <translation>极粗</translation>
    </message>
    <message>
        <source>Heavy</source>
        <translation>极粗</translation>
    </message>
    <message>
        <source>Black Italic</source>
        <translation>极粗斜体</translation>
    </message>
    <message>
        <source>Condensed</source>
        <translation>窄体</translation>
    </message>
    <message>
        <source>SemiCondensed</source>
        <translation>半窄体</translation>
    </message>
    <message>
        <source>Semi Condensed</source>
        <translation>半窄体</translation>
    </message>
    <message>
        <source>Narrow</source>
        <translation>窄体</translation>
    </message>
    <message>
        <source>Expanded</source>
        <translation>宽体</translation>
    </message>
    <message>
        <source>SemiExpanded</source>
        <translation>半宽体</translation>
    </message>
</context>
</TS>
