<?xml version="1.0" encoding="UTF-8"?>
<tileset version="1.8" name="field" tilewidth="16" tileheight="16" tilecount="8" columns="4">
 <image source="field.bmp" width="64" height="32"/>
 <tile id="0">
  <properties>
   <property name="attribute" type="int" value="0"/>
  </properties>
 </tile>
 <tile id="1">
  <properties>
   <property name="attribute" type="int" value="1"/>
  </properties>
 </tile>
 <tile id="2">
  <properties>
   <property name="attribute" type="int" value="1"/>
  </properties>
 </tile>
 <tile id="3">
  <properties>
   <property name="attribute" type="int" value="1"/>
  </properties>
 </tile>
 <tile id="4">
  <properties>
   <property name="attribute" type="int" value="0"/>
  </properties>
 </tile>
 <tile id="5">
  <properties>
   <property name="attribute" type="int" value="0"/>
  </properties>
 </tile>
 <tile id="6">
  <properties>
   <property name="attribute" type="int" value="3"/>
  </properties>
 </tile>
 <tile id="7">
  <properties>
   <property name="attribute" type="int" value="0"/>
  </properties>
 </tile>
</tileset>
