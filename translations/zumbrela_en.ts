<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>Accessibility</name>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>选择要压缩的图片（先选择图片类型）；它们替换列表中原有的图片</source>
        <translation>Choose the images to compress (choose their type first); they replace the images in the list</translation>
    </message>
    <message>
        <source>要压缩的图片类型</source>
        <translation>Type of the images to compress</translation>
    </message>
    <message>
        <source>压缩后的图片质量，从 10% 到 90%</source>
        <translation>Quality of the compressed images, from 10% to 90%</translation>
    </message>
    <message>
        <source>按 Enter 或 F4 选择输出文件夹。注：如有同名文件将忽略保存</source>
        <translation>Press Enter or F4 to choose the output folder. Note: files with existing names are skipped</translation>
    </message>
    <message>
        <source>选择输出文件夹</source>
        <translation>Choose output folder</translation>
    </message>
    <message>
        <source>键盘：在保存位置框中按 Enter 或 F4</source>
        <translation>Keyboard: Enter or F4 in the folder box</translation>
    </message>
    <message>
        <source>压缩列表中的全部图片；输出文件夹中已存在的同名文件会跳过</source>
        <translation>Compresses every image in the list; files whose names already exist in the output folder are skipped</translation>
    </message>
    <message>
        <source>图片列表</source>
        <translation>Image list</translation>
    </message>
    <message>
        <source>要压缩的图片，每行一张：%1</source>
        <translation>The images to compress, one per row: %1</translation>
    </message>
    <message>
        <source>在网页浏览器中打开软件的主页</source>
        <translation>Opens the program's home page in the web browser</translation>
    </message>
    <message>
        <source>更新下载进度</source>
        <translation>Update download progress</translation>
    </message>
    <message>
        <source>正在下载的新版本已下载的部分</source>
        <translation>How much of the new version has been downloaded</translation>
    </message>
</context>
<context>
    <name>CommonUnit</name>
    <message>
        <source>提示</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>提示</source>
        <comment>question</comment>
        <translation>Question</translation>
    </message>
</context>
<context>
    <name>Dialogs</name>
    <message>
        <source>桌面的文件对话框没有交回所选的文件，没有添加任何图片。</source>
        <translation>The desktop's file dialog did not hand back the chosen files; no pictures were added.</translation>
    </message>
    <message>
        <source>所选的 %1 不是本机上的文件，没有添加任何图片。</source>
        <translation>The chosen %1 is not a file on this computer; no pictures were added.</translation>
    </message>
</context>
<context>
    <name>TApplication</name>
    <message>
        <source>应用程序已经运行。 </source>
        <translation>The program is already running. </translation>
    </message>
</context>
<context>
    <name>TfrmMain</name>
    <message>
        <source>翠栎压图</source>
        <translation>Zumbrela</translation>
    </message>
    <message>
        <source>添加图片</source>
        <translation>Add Images</translation>
    </message>
    <message>
        <source>压缩 PNG 图片</source>
        <translation>Compress PNG images</translation>
    </message>
    <message>
        <source>压缩 JPG/JPEG 图片</source>
        <translation>Compress JPEG images</translation>
    </message>
    <message>
        <source>压缩 GIF 图片</source>
        <translation>Compress GIF images</translation>
    </message>
    <message>
        <source>压缩 BMP 图片</source>
        <translation>Compress BMP images</translation>
    </message>
    <message>
        <source>图片质量（60%）</source>
        <translation>Image quality (60%)</translation>
    </message>
    <message>
        <source>注：如有同名文件将忽略保存</source>
        <translation>Note: files with existing names are skipped</translation>
    </message>
    <message>
        <source>压缩后的图片保存位置</source>
        <translation>Save compressed images to</translation>
    </message>
    <message>
        <source>开始批量压缩</source>
        <translation>Start Compressing</translation>
    </message>
    <message>
        <source>所在位置</source>
        <translation>Location</translation>
    </message>
    <message>
        <source>类型</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>大小（KB）</source>
        <translation>Size (KB)</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>官网</source>
        <translation>Website</translation>
    </message>
    <message>
        <source>软件版本：V1</source>
        <translation>Version 1</translation>
    </message>
    <message>
        <source>正在下载更新...</source>
        <translation>Downloading...</translation>
    </message>
    <message>
        <source>软件版本：V%1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>图片质量（%1 %）</source>
        <translation>Image quality (%1%)</translation>
    </message>
    <message>
        <source>未完成</source>
        <translation>Pending</translation>
    </message>
    <message>
        <source>已完成</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>请选择压缩的图片类型再点击添加图片按钮。</source>
        <translation>Choose the type of images to compress, then click Add Images.</translation>
    </message>
    <message>
        <source>图片文件 (%1)</source>
        <translation>Image files (%1)</translation>
    </message>
    <message>
        <source>输出到</source>
        <translation>Output Folder</translation>
    </message>
    <message>
        <source>请选择压缩后的图片保存位置</source>
        <translation>Choose where to save the compressed images.</translation>
    </message>
    <message>
        <source>请点击【添加图片】按钮添加需要的图片进来</source>
        <translation>Click Add Images to add the images to compress.</translation>
    </message>
    <message>
        <source>错误：%1</source>
        <translation>Error: %1</translation>
    </message>
    <message>
        <source>注意：已存在同名文件会跳过，忽略修压缩。</source>
        <translation>Note: images whose names already existed there were skipped.</translation>
    </message>
    <message>
        <source>发现新版本！是否现在更新至最新版本？
<byte value="xd"/>
<byte value="xd"/>点击【是】按钮开始更新
<byte value="xd"/>
<byte value="xd"/>点击【否】按钮下次提示</source>
        <translation>A new version is available. Update now?
<byte value="xd"/>
<byte value="xd"/>Click Yes to start the update.
<byte value="xd"/>
<byte value="xd"/>Click No to be reminded next time.</translation>
    </message>
    <message>
        <source>发现新版本！点击【是】按钮开始更新。</source>
        <translation>A new version is available. Click OK to start the update.</translation>
    </message>
    <message>
        <source>下载更新文件错误,请稍后再试！</source>
        <translation>Could not download the update. Please try again later. </translation>
    </message>
    <message numerus="yes">
        <source>已成功压缩 %n 张图片的容量大小</source>
        <translation>
            <numerusform>Compressed %n image</numerusform>
            <numerusform>Compressed %n images</numerusform>
        </translation>
    </message>
    <message>
        <source>压缩后的图片所在路径：%1</source>
        <translation>Saved in: %1</translation>
    </message>
    <message>
        <source>图片列表已没有第 %1 行（共 %2 行）</source>
        <translation>The picture list no longer has row %1 of %2</translation>
    </message>
    <message>
        <source>%1（%2）</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>%1 不是 %2 图片：%3</source>
        <translation>%1 is not a %2 picture: %3</translation>
    </message>
    <message>
        <source>无法压缩 %1：%2</source>
        <translation>Could not compress %1: %2</translation>
    </message>
    <message>
        <source>压缩前 %1 KB，压缩后 %2 KB，节省 %3%</source>
        <translation>Before: %1 KB, after: %2 KB, saved %3%</translation>
    </message>
</context>
</TS>
